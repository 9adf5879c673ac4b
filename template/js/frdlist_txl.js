/*
 * Contact list: the contacts window's left page.
 *
 * Called by the window:
 *   clear()                    before the contacts of an account are sent
 *   CreatTXLlist(json, 1)      one contact of the account (the window's order)
 *   showEmpty(text)            the account has no contact, or its contacts cannot be read
 *   addWeLXR(uin, yid, alis, name, logo)   one deleted or stranger contact (name URL-encoded)
 *   ser(text)                  search by name, nickname or id ("" clears)
 *   multiexpAll(bool)          tick / untick every contact
 *   getcheckvalue()            answers "1" + the ticked items joined by ","
 *   loadpic(user, url)         a contact picture arrived
 * Sends: alert("0" + item) when a contact is clicked.
 * Item: "<Yid>user</Yid><uin>key</uin><Rname>display name, URL-encoded</Rname><Wid>id</Wid>";
 * uin is the 32-digit key for a recovered contact and empty for a live one.
 *
 * Entry fields: WName and Wmek are URL-encoded (UTF-8); the other values are plain text.
 * Data goes into the document only as text.
 */
'use strict';

(function () {
  var KIND_LABELS = { '3': ['群聊', 'group'], '4': ['公众号', 'official'] };

  var stateEl = document.getElementById('state');
  var stateTextEl = document.getElementById('stateText');
  var liveSection = document.getElementById('liveSection');
  var recSection = document.getElementById('recSection');
  var liveList = document.getElementById('list');
  var recList = document.getElementById('recList');
  var liveCount = document.getElementById('liveCount');
  var recCount = document.getElementById('recCount');
  var noMatch = document.getElementById('noMatch');
  var rowTemplate = document.getElementById('rowTemplate');

  var rows = [];             // every row object, in arrival order
  var byUser = new Map();    // user name -> row objects
  var pending = [];          // rows built but not yet in the document
  var flushQueued = false;
  var searchText = '';
  var selected = null;

  function decode(text) {
    try {
      return decodeURIComponent(text || '');
    } catch (e) {
      return text || '';
    }
  }

  function showState(text, loading) {
    stateTextEl.textContent = text;
    stateEl.classList.toggle('loading', !!loading);
    stateEl.classList.add('shown');
  }

  function hideState() {
    stateEl.classList.remove('shown', 'loading');
  }

  function item(row) {
    return '<Yid>' + row.user + '</Yid><uin>' + row.uin + '</uin><Rname>' + row.rname +
      '</Rname><Wid>' + row.wid + '</Wid>';
  }

  function matches(row) {
    return !searchText || row.haystack.indexOf(searchText) >= 0;
  }

  function updateCounts() {
    var live = 0, rec = 0, shownAny = false;
    for (var i = 0; i < rows.length; i++) {
      if (rows[i].recovered) rec++; else live++;
      if (!rows[i].el.hidden) shownAny = true;
    }
    liveCount.textContent = '(' + live + ')';
    recCount.textContent = '(' + rec + ')';
    liveSection.hidden = live === 0;
    recSection.hidden = rec === 0;
    noMatch.hidden = !searchText || shownAny || rows.length === 0;
  }

  function makeRow(d) {
    var el = rowTemplate.content.firstElementChild.cloneNode(true);
    var row = {
      el: el,
      user: d.user,
      uin: d.uin,
      wid: d.wid,
      rname: d.rname,
      recovered: d.recovered,
      check: el.querySelector('.check'),
      img: el.querySelector('.avatar'),
      haystack: [d.name, d.nickname, d.wid, d.user].join('\n').toLowerCase()
    };
    el.querySelector('.name').textContent = d.name;
    el.title = d.name;
    el.querySelector('.wid').textContent = d.wid;
    var kind = KIND_LABELS[d.kind];
    if (kind) {
      var kindEl = el.querySelector('.kind');
      kindEl.textContent = kind[0];
      kindEl.classList.add(kind[1]);
    }
    if (d.recovered) el.querySelector('.badge').textContent = '恢复';
    if (d.picture) row.img.src = d.picture;
    el.hidden = !matches(row);
    el.rowData = row;
    rows.push(row);
    var same = byUser.get(row.user);
    if (same) same.push(row); else byUser.set(row.user, [row]);
    return row;
  }

  // Rows go into the document a batch at a time (a timer, not an animation frame: those
  // stop while the page is hidden).
  function flush() {
    flushQueued = false;
    if (!pending.length) return;
    var live = document.createDocumentFragment();
    var rec = document.createDocumentFragment();
    for (var i = 0; i < pending.length; i++) {
      (pending[i].recovered ? rec : live).appendChild(pending[i].el);
    }
    pending = [];
    liveList.appendChild(live);
    recList.appendChild(rec);
    hideState();
    updateCounts();
  }

  function queue(row) {
    pending.push(row);
    if (!flushQueued) {
      flushQueued = true;
      setTimeout(flush, 0);
    }
  }

  function removeAll() {
    pending = [];
    rows = [];
    byUser = new Map();
    selected = null;
    liveList.textContent = '';
    recList.textContent = '';
    updateCounts();
  }

  // A picture that cannot be loaded (not downloaded yet, removed) shows the default one.
  document.addEventListener('error', function (ev) {
    var img = ev.target;
    if (img.tagName === 'IMG' && img.getAttribute('src') !== 'img/dpic.png') img.src = 'img/dpic.png';
  }, true);

  document.addEventListener('click', function (ev) {
    var el = ev.target.closest('.row');
    if (!el || ev.target.classList.contains('check')) return;
    if (selected) selected.el.classList.remove('selected');
    selected = el.rowData;
    el.classList.add('selected');
    alert('0' + item(selected));
  });

  window.clear = function () {
    removeAll();
    showState('正在读取联系人…', true);
  };

  window.showEmpty = function (text) {
    flush();
    if (rows.length) {
      hideState();
    } else {
      showState(String(text || ''), false);
    }
  };

  window.CreatTXLlist = function (json) {
    var e;
    try {
      e = JSON.parse(json);
    } catch (err) {
      return;
    }
    var user = String(e.WYid || '');
    var wid = String(e.Wid || user);
    queue(makeRow({
      user: user,
      uin: '',
      wid: wid,
      rname: String(e.Wmek || ''),
      name: decode(e.Wmek) || wid,
      nickname: decode(e.WName),
      kind: String(e.WSex || ''),
      picture: String(e.WSlogo_s || ''),
      recovered: false
    }));
  };

  window.addWeLXR = function (uin, yid, alis, name, logo) {
    var user = String(yid || '');
    var shown = decode(name) || String(alis || '') || user;
    queue(makeRow({
      user: user,
      uin: String(uin || ''),
      wid: String(alis || user),
      rname: encodeURIComponent(shown),
      name: shown,
      nickname: shown,
      kind: user.indexOf('@') >= 0 ? '3' : (user.indexOf('gh_') === 0 ? '4' : ''),
      picture: String(logo || ''),
      recovered: true
    }));
  };

  window.ser = function (text) {
    flush();
    searchText = String(text || '').trim().toLowerCase();
    for (var i = 0; i < rows.length; i++) rows[i].el.hidden = !matches(rows[i]);
    updateCounts();
  };

  window.multiexpAll = function (on) {
    flush();
    for (var i = 0; i < rows.length; i++) rows[i].check.checked = !!on;
  };

  window.getcheckvalue = function () {
    flush();
    var picked = [];
    var lists = [recList, liveList];
    for (var l = 0; l < lists.length; l++) {
      for (var i = 0; i < lists[l].children.length; i++) {
        var row = lists[l].children[i].rowData;
        if (row.check.checked) picked.push(item(row));
      }
    }
    alert('1' + picked.join(','));
  };

  window.loadpic = function (user, url) {
    var list = byUser.get(String(user)) || [];
    for (var i = 0; i < list.length; i++) list[i].img.src = url;
  };

  // No context menu on this page.
  document.addEventListener('contextmenu', function (ev) { ev.preventDefault(); });
})();
