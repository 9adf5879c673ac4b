/*
 * Contact list: the contacts window's left page.
 *
 * Called by the window:
 *   clear()                    before the contacts of an account are sent
 *   CreatTXLlist(json, 1)      one contact of the account, or a JSON array of contacts (the
 *                              window's order; the whole list in one call)
 *   showEmpty(text)            the account has no contact, or its contacts cannot be read
 *   addWeLXR(uin, yid, alis, name, logo)   one deleted or stranger contact (name URL-encoded)
 *   ser(text)                  search by name, nickname or id ("" clears)
 *   multiexpAll(bool)          tick / untick every contact
 *   getcheckvalue()            answers "1" + the ticked items joined by ","
 *   loadpic(user, url)         a contact picture arrived
 * Sends: alert("0" + item) when a contact is clicked.
 * Item: "<Yid>user</Yid><uin>key</uin><Rname>display name, URL-encoded</Rname><Wid>id</Wid>";
 * uin is the 32-digit key for a recovered contact and empty for a live one.
 * For tests and the benchmark: listRows(all) gives the rows the search lets through
 * (every row when all is true) as plain objects, recovered ones first as shown;
 * listCount() the number of rows the search lets through once they are drawn (-1
 * while a draw is due).
 *
 * Entry fields: WName and Wmek are URL-encoded (UTF-8); the other values are plain text.
 * Rows are kept as data; only the rows in view (and a few around them) are in the
 * document (js/vlist.js), one list per section. Data goes into the document only as text.
 */
'use strict';

(function () {
  var KIND_LABELS = { '3': ['群聊', 'group'], '4': ['公众号', 'official'] };
  var DEFAULT_PICTURE = 'img/dpic.png';   // the row template's picture
  var ROW_HEIGHT = 64;                     // .row in css/frdlist.css

  var stateEl = document.getElementById('state');
  var stateTextEl = document.getElementById('stateText');
  var liveSection = document.getElementById('liveSection');
  var recSection = document.getElementById('recSection');
  var liveCount = document.getElementById('liveCount');
  var recCount = document.getElementById('recCount');
  var noMatch = document.getElementById('noMatch');
  var liveEmpty = document.getElementById('liveEmpty');
  var rowTemplate = document.getElementById('rowTemplate');

  var live = [];             // the account's contacts, in arrival order
  var rec = [];              // deleted and stranger contacts, in arrival order
  var liveShown = [];        // the rows of live the search lets through
  var recShown = [];
  var byUser = new Map();    // user name -> row objects
  var updateQueued = false;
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

  // A contact's names are decoded when first needed (a drawn row, a search): thousands
  // of contacts are taken in without decoding every name.
  function nameOf(row) {
    if (row.name === null) row.name = decode(row.rname) || row.wid;
    return row.name;
  }

  function haystackOf(row) {
    if (row.haystack === null) {
      var nickname = row.nickname === null ? decode(row.nickRaw) : row.nickname;
      row.haystack = (nameOf(row) + '\n' + nickname + '\n' + row.wid + '\n' + row.user).toLowerCase();
    }
    return row.haystack;
  }

  function matches(row) {
    return !searchText || haystackOf(row).indexOf(searchText) >= 0;
  }

  // The row template: check box, picture, then the two lines (name and badge; kind and id).
  function make() {
    var el = rowTemplate.content.firstElementChild.cloneNode(true);
    var info = el.children[2];
    var top = info.children[0];
    var sub = info.children[1];
    el.parts = {
      check: el.children[0],
      img: el.children[1],
      name: top.children[0],
      badge: top.children[1],
      kind: sub.children[0],
      wid: sub.children[1]
    };
    return el;
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function fill(el, row) {
    var p = el.parts;
    var name = nameOf(row);
    setText(p.name, name);
    el.title = name;
    setText(p.wid, row.wid);
    var kind = KIND_LABELS[row.kind];
    setText(p.kind, kind ? kind[0] : '');
    p.kind.className = 'kind' + (kind ? ' ' + kind[1] : '');
    setText(p.badge, row.recovered ? '恢复' : '');
    var picture = row.picture && row.picture !== row.failed ? row.picture : DEFAULT_PICTURE;
    if (p.img.getAttribute('src') !== picture) p.img.src = picture;
    p.check.checked = row.checked;
    el.classList.toggle('selected', row === selected);
  }

  function viewOf(boxId, listId) {
    return VirtualList({ box: document.getElementById(boxId), list: document.getElementById(listId),
                         rowHeight: ROW_HEIGHT, make: make, fill: fill });
  }
  var liveView = viewOf('liveBox', 'list');
  var recView = viewOf('recBox', 'recList');

  function eachView(fn) {
    fn(recView);
    fn(liveView);
  }

  // The sections, their counts and the rows the search lets through, after a change.
  function update() {
    updateQueued = false;
    if (live.length + rec.length) hideState();
    liveShown = searchText ? live.filter(matches) : live;
    recShown = searchText ? rec.filter(matches) : rec;
    liveView.setRows(liveShown);
    recView.setRows(recShown);
    liveCount.textContent = '(' + live.length + ')';
    recCount.textContent = '(' + rec.length + ')';
    liveSection.hidden = live.length === 0 && !emptyText;
    liveEmpty.hidden = live.length !== 0 || !emptyText;
    liveEmpty.textContent = emptyText;
    recSection.hidden = rec.length === 0;
    noMatch.hidden = !searchText || liveShown.length + recShown.length > 0 || live.length + rec.length === 0;
  }

  function queueUpdate() {
    if (!updateQueued) {
      updateQueued = true;
      setTimeout(update, 0);   // the calls of one script become one change
    }
  }

  function add(d) {
    var row = {
      user: d.user,
      uin: d.uin,
      wid: d.wid,
      rname: d.rname,
      name: d.name === undefined ? null : d.name,       // null: decoded from rname when needed
      nickname: d.nickname === undefined ? null : d.nickname,
      nickRaw: d.nickRaw,
      kind: d.kind,
      picture: d.picture,
      failed: '',            // a picture that could not be loaded
      recovered: d.recovered,
      checked: false,
      haystack: null
    };
    (row.recovered ? rec : live).push(row);
    var same = byUser.get(row.user);
    if (same) same.push(row); else byUser.set(row.user, [row]);
    queueUpdate();
  }

  function removeAll() {
    live = [];
    rec = [];
    byUser = new Map();
    selected = null;
    emptyText = '';
    update();
    eachView(function (v) { v.draw(); });
  }

  // A picture that cannot be loaded (not downloaded yet, removed) shows the default one,
  // and is not asked for again until another one arrives for its row.
  document.addEventListener('error', function (ev) {
    var img = ev.target;
    if (img.tagName !== 'IMG') return;
    var el = img.closest('.row');
    var failed = img.getAttribute('src');
    if (el && el.rowData && el.rowData.picture === failed) el.rowData.failed = failed;
    if (failed !== DEFAULT_PICTURE) img.src = DEFAULT_PICTURE;
  }, true);

  document.addEventListener('change', function (ev) {
    var el = ev.target.closest('.row');
    if (el && el.rowData && ev.target.classList.contains('check')) el.rowData.checked = ev.target.checked;
  });

  document.addEventListener('click', function (ev) {
    var el = ev.target.closest('.row');
    if (!el || !el.rowData || ev.target.classList.contains('check')) return;
    selected = el.rowData;
    eachView(function (v) {
      v.each(function (e, row) { e.classList.toggle('selected', row === selected); });
    });
    alert('0' + item(selected));
  });

  window.clear = function () {
    removeAll();
    showState('正在读取联系人…', true);
  };

  window.showEmpty = function (text) {
    emptyText = String(text || '');
    hideState();
    update();
  };

  function addEntry(e) {
    if (!e || typeof e !== 'object') return;
    var user = String(e.WYid || '');
    var wid = String(e.Wid || user);
    add({
      user: user,
      uin: '',
      wid: wid,
      rname: String(e.Wmek || ''),
      nickRaw: String(e.WName || ''),
      kind: String(e.WSex || ''),
      picture: String(e.WSlogo_s || ''),
      recovered: false
    });
  }

  window.CreatTXLlist = function (json) {
    var e;
    try {
      e = JSON.parse(json);
    } catch (err) {
      return;
    }
    if (Array.isArray(e)) {
      for (var i = 0; i < e.length; i++) addEntry(e[i]);
    } else {
      addEntry(e);
    }
  };

  window.addWeLXR = function (uin, yid, alis, name, logo) {
    var user = String(yid || '');
    var shown = decode(name) || String(alis || '') || user;
    add({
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
    searchText = String(text || '').trim().toLowerCase();
    window.scrollTo(0, 0);
    update();
    eachView(function (v) { v.draw(); });
  };

  window.multiexpAll = function (on) {
    var lists = [rec, live];
    for (var l = 0; l < lists.length; l++) {
      for (var i = 0; i < lists[l].length; i++) lists[l][i].checked = !!on;
    }
    eachView(function (v) {
      v.each(function (el) { el.parts.check.checked = !!on; });
    });
  };

  // Recovered contacts first, as the page shows them.
  window.getcheckvalue = function () {
    var picked = [];
    var lists = [rec, live];
    for (var l = 0; l < lists.length; l++) {
      for (var i = 0; i < lists[l].length; i++) {
        if (lists[l][i].checked) picked.push(item(lists[l][i]));
      }
    }
    alert('1' + picked.join(','));
  };

  window.loadpic = function (user, url) {
    var list = byUser.get(String(user)) || [];
    for (var i = 0; i < list.length; i++) {
      list[i].picture = String(url);
      list[i].failed = '';
      (list[i].recovered ? recView : liveView).refresh(list[i]);
    }
  };

  function plain(row) {
    return {
      section: row.recovered ? 'rec' : 'live', recovered: row.recovered, user: row.user, uin: row.uin, wid: row.wid,
      name: nameOf(row), kind: row.kind, picture: row.picture, checked: row.checked, selected: row === selected,
      item: item(row)
    };
  }

  window.listRows = function (all) {
    if (updateQueued) update();
    return (all ? rec.concat(live) : recShown.concat(liveShown)).map(plain);
  };

  window.listCount = function () {
    var r = recView.drawnCount(), l = liveView.drawnCount();
    return updateQueued || r !== recShown.length || l !== liveShown.length ? -1 : r + l;
  };

  // No context menu on this page.
  document.addEventListener('contextmenu', function (ev) { ev.preventDefault(); });
})();
