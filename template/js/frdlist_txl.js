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
  var liveEmpty = document.getElementById('liveEmpty');
  var rowTemplate = document.getElementById('rowTemplate');

  var rows = [];             // every row object, in arrival order
  var byUser = new Map();    // user name -> row objects
  var pending = [];          // contacts received, not yet rows of the document
  var CHUNK = 300;           // rows built per timer turn
  var flushQueued = false;
  var searchText = '';
  var selected = null;
  var emptyText = '';        // why the account lists no contact (showEmpty)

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
    for (var j = 0; j < pending.length; j++) {
      if (pending[j].recovered) rec++; else live++;
    }
    liveCount.textContent = '(' + live + ')';
    recCount.textContent = '(' + rec + ')';
    liveSection.hidden = live === 0 && !emptyText;
    liveEmpty.hidden = live !== 0 || !emptyText;
    liveEmpty.textContent = emptyText;
    recSection.hidden = rec === 0;
    noMatch.hidden = !searchText || shownAny || rows.length === 0;
  }

  // The row template: check box, picture, then the two lines (name and badge; kind and id).
  function makeRow(d) {
    var el = rowTemplate.content.firstElementChild.cloneNode(true);
    var info = el.children[2];
    var top = info.children[0];
    var sub = info.children[1];
    var row = {
      el: el,
      user: d.user,
      uin: d.uin,
      wid: d.wid,
      rname: d.rname,
      recovered: d.recovered,
      check: el.children[0],
      img: el.children[1],
      haystack: (d.name + '\n' + d.nickname + '\n' + d.wid + '\n' + d.user).toLowerCase()
    };
    top.children[0].textContent = d.name;
    el.title = d.name;
    sub.children[1].textContent = d.wid;
    var kind = KIND_LABELS[d.kind];
    if (kind) {
      sub.children[0].textContent = kind[0];
      sub.children[0].classList.add(kind[1]);
    }
    if (d.recovered) top.children[1].textContent = '恢复';
    // The template already shows the default picture; giving it again would load it again.
    if (d.picture && d.picture !== 'img/dpic.png') row.img.src = d.picture;
    el.hidden = !matches(row);
    el.rowData = row;
    rows.push(row);
    var same = byUser.get(row.user);
    if (same) same.push(row); else byUser.set(row.user, [row]);
    return row;
  }

  // Contacts become rows of the document a chunk at a time (a timer, not an animation
  // frame: those stop while the page is hidden), so the first screen shows at once however
  // long the list is. Whatever needs every row builds the rest first (flush(true)).
  function flush(all) {
    flushQueued = false;
    if (!pending.length) return;
    var batch = pending.splice(0, all ? pending.length : CHUNK);
    var live = document.createDocumentFragment();
    var rec = document.createDocumentFragment();
    for (var i = 0; i < batch.length; i++) {
      var row = makeRow(batch[i]);
      (row.recovered ? rec : live).appendChild(row.el);
    }
    liveList.appendChild(live);
    recList.appendChild(rec);
    hideState();
    updateCounts();
    if (pending.length) schedule();
  }

  function schedule() {
    if (!flushQueued) {
      flushQueued = true;
      setTimeout(function () { flush(false); }, 0);
    }
  }

  function queue(d) {
    pending.push(d);
    schedule();
  }

  function removeAll() {
    pending = [];
    rows = [];
    byUser = new Map();
    selected = null;
    emptyText = '';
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
    flush(true);
    emptyText = String(text || '');
    hideState();
    updateCounts();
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
    queue({
      user: user,
      uin: '',
      wid: wid,
      rname: String(e.Wmek || ''),
      name: decode(e.Wmek) || wid,
      nickname: decode(e.WName),
      kind: String(e.WSex || ''),
      picture: String(e.WSlogo_s || ''),
      recovered: false
    });
  };

  window.addWeLXR = function (uin, yid, alis, name, logo) {
    var user = String(yid || '');
    var shown = decode(name) || String(alis || '') || user;
    queue({
      user: user,
      uin: String(uin || ''),
      wid: String(alis || user),
      rname: encodeURIComponent(shown),
      name: shown,
      nickname: shown,
      kind: user.indexOf('@') >= 0 ? '3' : (user.indexOf('gh_') === 0 ? '4' : ''),
      picture: String(logo || ''),
      recovered: true
    });
  };

  window.ser = function (text) {
    flush(true);
    searchText = String(text || '').trim().toLowerCase();
    for (var i = 0; i < rows.length; i++) rows[i].el.hidden = !matches(rows[i]);
    updateCounts();
  };

  window.multiexpAll = function (on) {
    flush(true);
    for (var i = 0; i < rows.length; i++) rows[i].check.checked = !!on;
  };

  window.getcheckvalue = function () {
    flush(true);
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
