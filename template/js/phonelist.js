/*
 * The list page of the phone-data windows (SMS, address book, call history, notes).
 * Each page describes its rows and calls PhoneList(config) once:
 *
 *   config.add       name of the function the window calls once per row, with the
 *                    row's JSON text ("CreatSMSlist", "CreatAddrlist", ...)
 *   config.label     what the list holds, for screen readers ("短信会话", ...)
 *   config.loading   text shown until the first row arrives
 *   config.row(e)    turns one parsed row into
 *                      { name, sub, time, count, picture, badge, badgeClass,
 *                        lock (bool), search (array of texts), item (the item text) }
 *
 * Called by the window (every page): ser(text), multiexpAll(bool), getcheckvalue().
 * Sends: alert("0" + item) when a row is clicked, alert("1" + items joined by ",")
 * for getcheckvalue(). Every value inside an item is URL-encoded (tag(), below), so
 * neither "<" nor "," of the data can cut an item.
 * For tests and the benchmark: phoneListCount() gives the number of rows the search
 * lets through.
 *
 * The page itself holds only its title, the style sheet and its config: the scroller,
 * the empty/loading state and the row template are built here, the same for all four.
 *
 * Rows are kept as data; only the rows in view (and a few around them) exist in the
 * document (js/vlist.js, loaded before this file). Data goes into the document only
 * as text.
 */
'use strict';

var PhoneList = (function () {
  var ROW_HEIGHT = 64;   // .row in css/phonelist.css

  function decode(text) {
    try {
      return decodeURIComponent(text || '');
    } catch (e) {
      return text || '';
    }
  }

  // One tagged field; the value URL-encoded unless it already is (encoded = true).
  function tag(name, value, encoded) {
    var v = value === undefined || value === null ? '' : String(value);
    return '<' + name + '>' + (encoded ? v : encodeURIComponent(v)) + '</' + name + '>';
  }

  var SKELETON =
    '<div id="scroller" class="scroller">' +
    '<div id="state" class="state"><div id="stateText" class="state-text"></div></div>' +
    '<div id="spacer" class="spacer"><ul id="list" class="list"></ul></div>' +
    '</div>' +
    '<template id="rowTemplate">' +
    '<li class="row">' +
    '<input class="check" type="checkbox" title="勾选后可批量导出">' +
    '<img class="avatar" alt="" src="img/none.png" decoding="async">' +
    '<div class="info">' +
    '<div class="line"><span class="name"></span><span class="time"></span></div>' +
    '<div class="line second"><span class="badge"></span><span class="sub"></span><span class="count"></span></div>' +
    '</div>' +
    '</li>' +
    '</template>';

  function setup(config) {
    document.body.insertAdjacentHTML('afterbegin', SKELETON);
    if (config.label) document.getElementById('list').setAttribute('aria-label', config.label);
    var scroller = document.getElementById('scroller');
    var spacer = document.getElementById('spacer');
    var listEl = document.getElementById('list');
    var stateEl = document.getElementById('state');
    var stateTextEl = document.getElementById('stateText');
    var rowTemplate = document.getElementById('rowTemplate');
    var fallback = config.fallbackPicture || 'img/none.png';
    var rows = [];        // every row, in arrival order
    var shown = [];       // the rows the search lets through
    var searchText = '';
    var selected = null;

    stateTextEl.textContent = config.loading || '正在读取数据…';
    stateEl.classList.add('shown', 'loading');

    function matches(row) {
      return !searchText || row.haystack.indexOf(searchText) >= 0;
    }

    function make() {
      var el = rowTemplate.content.firstElementChild.cloneNode(true);
      el.parts = {
        check: el.querySelector('.check'),
        img: el.querySelector('.avatar'),
        name: el.querySelector('.name'),
        time: el.querySelector('.time'),
        sub: el.querySelector('.sub'),
        count: el.querySelector('.count'),
        badge: el.querySelector('.badge')
      };
      return el;
    }

    function fill(el, row) {
      var p = el.parts;
      var d = row.data;
      p.name.textContent = d.name;
      p.name.title = d.name;
      p.time.textContent = d.time || '';
      p.sub.textContent = d.sub || '';
      p.count.textContent = d.count || '';
      p.badge.textContent = d.badge || '';
      p.badge.className = 'badge' + (d.badgeClass ? ' ' + d.badgeClass : '');
      p.img.src = d.picture || fallback;
      p.check.checked = row.checked;
      el.classList.toggle('locked', !!d.lock);
      el.classList.toggle('selected', row === selected);
    }

    var view = VirtualList({ box: spacer, list: listEl, scroller: scroller, rowHeight: ROW_HEIGHT, make: make, fill: fill });

    function showRows() {
      view.setRows(shown);
      if (rows.length) stateEl.classList.remove('shown', 'loading');
    }

    listEl.addEventListener('error', function (ev) {
      var img = ev.target;
      if (img.tagName === 'IMG' && img.getAttribute('src') !== fallback) img.src = fallback;
    }, true);

    listEl.addEventListener('change', function (ev) {
      var el = ev.target.closest('.row');
      if (el && el.rowData && ev.target.classList.contains('check')) el.rowData.checked = ev.target.checked;
    });

    listEl.addEventListener('click', function (ev) {
      var el = ev.target.closest('.row');
      if (!el || !el.rowData || ev.target.classList.contains('check')) return;
      selected = el.rowData;
      view.each(function (e, row) { e.classList.toggle('selected', row === selected); });
      alert('0' + selected.data.item);
    });

    window[config.add] = function (json) {
      var e;
      try {
        e = JSON.parse(json);
      } catch (err) {
        return;
      }
      var d = config.row(e);
      var row = { data: d, checked: false, haystack: (d.search || [d.name]).join('\n').toLowerCase() };
      rows.push(row);
      if (matches(row)) shown.push(row);
      showRows();
    };

    window.ser = function (text) {
      searchText = String(text || '').trim().toLowerCase();
      shown = rows.filter(matches);
      view.scrollToTop();
      showRows();
      view.draw();
    };

    window.multiexpAll = function (on) {
      for (var i = 0; i < rows.length; i++) rows[i].checked = !!on;
      view.each(function (el) { el.parts.check.checked = !!on; });
    };

    window.getcheckvalue = function () {
      var picked = [];
      for (var i = 0; i < rows.length; i++) {
        if (rows[i].checked) picked.push(rows[i].data.item);
      }
      alert('1' + picked.join(','));
    };

    window.phoneListCount = function () {
      return shown.length;
    };

    document.addEventListener('contextmenu', function (ev) { ev.preventDefault(); });
  }

  setup.decode = decode;
  setup.tag = tag;
  return setup;
})();
