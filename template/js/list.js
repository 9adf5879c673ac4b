/*
 * The device page.
 *
 * Called by the window:
 *   nodevice()          no phone: how to connect one
 *   nopaired()          the phone does not trust this computer yet
 *   erritunes()         the device service sends no notifications
 *   noitunes(text, n)   the usbmuxd service cannot be reached (n 1: not installed,
 *                       2: not running); text is the command of the solution link
 *   clear()             empties the information list and shows it
 *   changebg(color)     the list's background colour ("#RRGGBB")
 *   addlist(html)       appends one row; the markup is the program's own, its values
 *                       are escaped by the program; a value's whole text becomes its
 *                       cell's hover text (a long one is cut with "…")
 * Sends: the commands of the rows' buttons, "noconcent" (help with connecting) and the
 * solution link's command ("url<zvsp>" + address).
 */
'use strict';

(function () {
  var states = ['nodevice', 'nopaired', 'erritunes', 'noitunes'];
  var list = document.getElementById('list');
  var linkCommand = '';

  function show(name) {
    states.forEach(function (s) {
      document.getElementById(s).hidden = s !== name;
    });
    list.hidden = name !== 'list';
  }

  document.addEventListener('click', function (e) {
    var a = e.target.closest('a');
    if (!a) return;
    e.preventDefault();
    if (a.id === 'noitunesLink') {
      if (linkCommand) alert(linkCommand);
    } else if (a.dataset.command) {
      alert(a.dataset.command);
    }
  });

  window.nodevice = function () { show('nodevice'); };
  window.nopaired = function () { show('nopaired'); };
  window.erritunes = function () { show('erritunes'); };
  window.noitunes = function (text, kind) {
    linkCommand = String(text || '');
    document.getElementById('noitunesLink').hidden = !linkCommand;
    var shown = String(kind || 2);
    document.querySelectorAll('#noitunes .kind').forEach(function (el) {
      el.hidden = !el.classList.contains('kind-' + shown);
    });
    show('noitunes');
  };
  window.clear = function () {
    list.textContent = '';
    show('list');
  };
  window.changebg = function (color) {
    if (/^#[0-9a-fA-F]{6}$/.test(String(color))) list.style.background = color;
  };
  // A value too long for its cell is cut with "…"; its whole text shows on hover.
  function titleValues(from) {
    for (var el = from; el; el = el.nextElementSibling) {
      el.querySelectorAll('.ui.own.message p').forEach(function (p) {
        var label = p.querySelector('.specf');
        p.title = Array.prototype.filter.call(p.childNodes, function (n) { return n !== label; })
          .map(function (n) { return n.textContent; }).join('');
      });
    }
  }

  window.addlist = function (html) {
    var last = list.lastElementChild;
    list.insertAdjacentHTML('beforeend', String(html));
    titleValues(last ? last.nextElementSibling : list.firstElementChild);
    show('list');
  };
})();
