/*
 * The list page of the phone-data windows (SMS, address book, call history, notes).
 * Each page describes its rows and calls PhoneList(config) once:
 *
 *   config.add       name of the function the window calls once per row, with the
 *                    row's JSON text ("CreatSMSlist", "CreatAddrlist", ...)
 *   config.loading   text shown until the first row arrives
 *   config.row(e)    turns one parsed row into
 *                      { name, sub, time, count, picture, badge, badgeClass,
 *                        lock (bool), search (array of texts), item (the item text) }
 *
 * Called by the window (every page): ser(text), multiexpAll(bool), getcheckvalue().
 * Sends: alert("0" + item) when a row is clicked, alert("1" + items joined by ",")
 * for getcheckvalue(). Every value inside an item is URL-encoded (tag(), below), so
 * neither "<" nor "," of the data can cut an item.
 *
 * Data goes into the document only as text. Rows are built from a template and put
 * into the page a batch at a time (a timer, so a hidden page still fills).
 */
'use strict';

var PhoneList = (function () {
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

  function setup(config) {
    var listEl = document.getElementById('list');
    var stateEl = document.getElementById('state');
    var stateTextEl = document.getElementById('stateText');
    var rowTemplate = document.getElementById('rowTemplate');
    var rows = [];
    var pending = [];
    var flushQueued = false;
    var searchText = '';
    var selected = null;

    stateTextEl.textContent = config.loading || '正在读取数据…';
    stateEl.classList.add('shown', 'loading');

    function matches(row) {
      return !searchText || row.haystack.indexOf(searchText) >= 0;
    }

    function makeRow(d) {
      var el = rowTemplate.content.firstElementChild.cloneNode(true);
      var nameEl = el.querySelector('.name');
      nameEl.textContent = d.name;
      nameEl.title = d.name;
      el.querySelector('.time').textContent = d.time || '';
      el.querySelector('.sub').textContent = d.sub || '';
      el.querySelector('.count').textContent = d.count || '';
      var badge = el.querySelector('.badge');
      badge.textContent = d.badge || '';
      if (d.badgeClass) badge.classList.add(d.badgeClass);
      if (d.lock) el.classList.add('locked');
      var img = el.querySelector('.avatar');
      if (d.picture) img.src = d.picture;
      var row = {
        el: el,
        item: d.item,
        check: el.querySelector('.check'),
        haystack: (d.search || [d.name]).join('\n').toLowerCase()
      };
      el.hidden = !matches(row);
      el.rowData = row;
      rows.push(row);
      return row;
    }

    function flush() {
      flushQueued = false;
      if (!pending.length) return;
      var fragment = document.createDocumentFragment();
      for (var i = 0; i < pending.length; i++) fragment.appendChild(pending[i].el);
      pending = [];
      listEl.appendChild(fragment);
      stateEl.classList.remove('shown', 'loading');
    }

    listEl.addEventListener('error', function (ev) {
      var img = ev.target;
      var fallback = config.fallbackPicture || 'img/none.png';
      if (img.tagName === 'IMG' && img.getAttribute('src') !== fallback) img.src = fallback;
    }, true);

    listEl.addEventListener('click', function (ev) {
      var el = ev.target.closest('.row');
      if (!el || ev.target.classList.contains('check')) return;
      if (selected) selected.el.classList.remove('selected');
      selected = el.rowData;
      el.classList.add('selected');
      alert('0' + selected.item);
    });

    window[config.add] = function (json) {
      var e;
      try {
        e = JSON.parse(json);
      } catch (err) {
        return;
      }
      pending.push(makeRow(config.row(e)));
      if (!flushQueued) {
        flushQueued = true;
        setTimeout(flush, 0);
      }
    };

    window.ser = function (text) {
      flush();
      searchText = String(text || '').trim().toLowerCase();
      for (var i = 0; i < rows.length; i++) rows[i].el.hidden = !matches(rows[i]);
    };

    window.multiexpAll = function (on) {
      flush();
      for (var i = 0; i < rows.length; i++) rows[i].check.checked = !!on;
    };

    window.getcheckvalue = function () {
      flush();
      var picked = [];
      for (var i = 0; i < rows.length; i++) {
        if (rows[i].check.checked) picked.push(rows[i].item);
      }
      alert('1' + picked.join(','));
    };

    document.addEventListener('contextmenu', function (ev) { ev.preventDefault(); });
  }

  setup.decode = decode;
  setup.tag = tag;
  return setup;
})();
