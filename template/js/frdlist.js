/*
 * Friend list: the chat window's left page.
 *
 * Called by the window:
 *   showloading()            an account is being opened
 *   clear()                  before the entries of a list
 *   Creatlist(json, 2)       one chat, or a JSON array of chats; oldest last message
 *                            first (shown newest on top)
 *   nowechatmsg()            the account has no chat
 *   showerror(text)          the list cannot be read: the empty state with that text
 *   ser(text)                search by name, remark or id ("" clears)
 *   multiexpAll(bool)        check / uncheck every row
 *   getcheckvalue()          answers "1" + the checked descriptors joined by ","
 *   loadpic(user, url)       a contact picture arrived
 *   addlast(user, count, name, picture, isContact)   recovered messages of a contact
 *   addUnknown(uin, count)   recovered messages whose contact is unknown
 * Sends: alert("0" + descriptor) when a chat is clicked.
 *
 * Entry fields: WName and Wmek are URL-encoded (UTF-8); every other value is plain
 * text. Data goes into the document only as text.
 */
'use strict';

(function () {
  var KIND_LABELS = { '3': ['群聊', 'group'], '4': ['公众号', 'official'] };
  var DEFAULT_PICTURE = 'img/dpic.png';   // the row template's picture

  var listEl = document.getElementById('list');
  var stateEl = document.getElementById('state');
  var stateTextEl = document.getElementById('stateText');
  var rowTemplate = document.getElementById('rowTemplate');

  // Rows of a whole list arrive at once; the newest (those in view) go into the
  // document at once, the older ones a chunk per timer task after them.
  var FIRST_ROWS = 60;
  var CHUNK_ROWS = 400;

  var rows = [];            // every row object, in arrival order
  var byUser = new Map();   // user name -> row object
  var pending = [];         // rows not yet placed (arrival order)
  var backlog = [];         // listed rows still to put into the document, per arrival:
                            // { rows: newest first, next: index, last: element placed last }
  var flushQueued = false;
  var drainQueued = false;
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

  // The tagged descriptor the window reads when a chat is opened or exported.
  function descriptor(row) {
    return '<Yid>' + row.yid + '</Yid><Wid>' + row.wid + '</Wid><Rname>' + row.rname +
      '</Rname><count>' + row.count + '</count><reccount>' + row.reccount +
      '</reccount><sex>' + row.sex + '</sex>';
  }

  function matches(row) {
    if (!searchText) return true;
    return row.haystack.indexOf(searchText) >= 0;
  }

  function setCounts(row) {
    if (!row.el) return;   // set when its element is made
    var count = row.count > 0 ? row.count + '条' : '';
    var rec = row.reccount > 0 ? '恢复' + row.reccount + '条' : '';
    if (row.countEl.textContent !== count) row.countEl.textContent = count;
    if (row.recEl.textContent !== rec) row.recEl.textContent = rec;
  }

  // A row's data; its element is made when it goes into the document.
  function makeRow(data) {
    var row = {
      el: null,
      yid: data.yid,
      user: data.user,
      wid: data.wid,
      rname: data.rname,
      name: data.name,
      count: data.count,
      reccount: data.reccount,
      sex: data.sex,
      time: data.time,
      picture: data.picture,
      recovered: !!data.recovered,
      haystack: (data.name + '\n' + data.nickname + '\n' + data.wid + '\n' + data.user).toLowerCase()
    };
    rows.push(row);
    if (!byUser.has(row.user)) byUser.set(row.user, row);
    return row;
  }

  // The row's element from the template; its parts are reached by position (cheaper
  // than a query per part when many rows are made at once).
  function element(row) {
    if (row.el) return row.el;
    var el = rowTemplate.content.firstElementChild.cloneNode(true);
    var check = el.firstElementChild;
    var img = check.nextElementSibling;
    var line = img.nextElementSibling.firstElementChild;
    var nameEl = line.firstElementChild;
    var kindEl = line.nextElementSibling.firstElementChild;
    var widEl = kindEl.nextElementSibling;
    row.el = el;
    row.check = check;
    row.img = img;
    row.countEl = widEl.nextElementSibling;
    row.recEl = row.countEl.nextElementSibling;
    nameEl.textContent = row.name;
    nameEl.title = row.name;
    if (row.time) nameEl.nextElementSibling.textContent = row.time;
    if (row.wid && row.wid !== row.name) widEl.textContent = row.wid;
    var kind = KIND_LABELS[row.sex];
    if (kind) {
      kindEl.textContent = kind[0];
      kindEl.classList.add(kind[1]);
    }
    if (row.picture && row.picture !== DEFAULT_PICTURE) img.src = row.picture;
    if (row.recovered) el.classList.add('recovered');
    setCounts(row);
    if (searchText) el.hidden = !matches(row);
    el.rowData = row;
    return el;
  }

  function fragmentOf(list, from, to) {
    var f = document.createDocumentFragment();
    for (var i = from; i < to; i++) f.appendChild(element(list[i]));
    return f;
  }

  // Puts the next chunk of an arrival's older rows right after its rows placed so far.
  function placeChunk(group, size) {
    var end = Math.min(group.rows.length, group.next + size);
    var f = fragmentOf(group.rows, group.next, end);
    group.last.after(f);
    group.last = group.rows[end - 1].el;
    group.next = end;
  }

  function drain() {
    drainQueued = false;
    if (!backlog.length) return;
    placeChunk(backlog[0], CHUNK_ROWS);
    if (backlog[0].next >= backlog[0].rows.length) backlog.shift();
    queueDrain();
  }

  function queueDrain() {
    if (!drainQueued && backlog.length) {
      drainQueued = true;
      setTimeout(drain, 0);
    }
  }

  // Rows arrive oldest first and are shown newest on top, recovered-only chats
  // (atEnd) below the listed ones in arrival order (a timer, not an animation frame:
  // those stop while the page is hidden).
  function flush() {
    flushQueued = false;
    if (!pending.length) return;
    var listed = [];
    var bottom = [];
    for (var i = pending.length - 1; i >= 0; i--) {
      if (!pending[i].atEnd) listed.push(pending[i]);
    }
    for (var j = 0; j < pending.length; j++) {
      if (pending[j].atEnd) bottom.push(pending[j]);
    }
    pending = [];
    if (listed.length) {
      // Newer than every row placed: above the first listed row.
      var firstListed = null;
      for (var k = 0; k < listEl.children.length; k++) {
        if (!listEl.children[k].rowData.atEnd) { firstListed = listEl.children[k]; break; }
      }
      var first = Math.min(listed.length, FIRST_ROWS);
      listEl.insertBefore(fragmentOf(listed, 0, first), firstListed || listEl.firstChild);
      if (first < listed.length) {
        backlog.push({ rows: listed, next: first, last: listed[first - 1].el });
        queueDrain();
      }
    }
    if (bottom.length) listEl.appendChild(fragmentOf(bottom, 0, bottom.length));
    hideState();
  }

  // Everything that arrived, in the document now (before the rows are read).
  function flushAll() {
    flush();
    while (backlog.length) {
      var group = backlog.shift();
      placeChunk(group, group.rows.length);
    }
  }

  function queue(row, atEnd) {
    row.atEnd = !!atEnd;
    pending.push(row);
    if (!flushQueued) {
      flushQueued = true;
      setTimeout(flush, 0);
    }
  }

  function removeAll() {
    pending = [];
    backlog = [];
    rows = [];
    byUser = new Map();
    selected = null;
    listEl.textContent = '';
  }

  // A picture that cannot be loaded (not yet downloaded, removed) shows the default one.
  listEl.addEventListener('error', function (ev) {
    var img = ev.target;
    if (img.tagName === 'IMG' && img.getAttribute('src') !== DEFAULT_PICTURE) img.src = DEFAULT_PICTURE;
  }, true);

  listEl.addEventListener('click', function (ev) {
    var el = ev.target.closest('.row');
    if (!el || ev.target.classList.contains('check')) return;
    if (selected) selected.el.classList.remove('selected');
    selected = el.rowData;
    el.classList.add('selected');
    alert('0' + descriptor(selected));
  });

  window.showloading = function () {
    removeAll();
    showState('正在加载聊天列表…', true);
  };

  window.clear = function () {
    removeAll();
    hideState();
  };

  function addEntry(e) {
    if (!e || typeof e !== 'object') return;
    var user = String(e.WYid || '');
    var name = decode(e.Wmek) || user;
    var row = makeRow({
      yid: user,
      user: user,
      wid: String(e.Wid || user),
      rname: String(e.Wmek || ''),
      name: name,
      nickname: decode(e.WName),
      count: parseInt(e.cCount, 10) || 0,
      reccount: 0,
      sex: String(e.WSex || ''),
      time: String(e.cTime || ''),
      picture: String(e.WSlogo_s || '')
    });
    queue(row, false);
  }

  // One entry, or an array of entries in list order (the whole list in one call).
  window.Creatlist = function (json) {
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

  window.nowechatmsg = function () {
    removeAll();
    showState('该帐号下没有找到聊天记录', false);
  };

  window.showerror = function (text) {
    removeAll();
    showState(String(text || ''), false);
  };

  window.ser = function (text) {
    flushAll();
    searchText = String(text || '').trim().toLowerCase();
    for (var i = 0; i < rows.length; i++) rows[i].el.hidden = !matches(rows[i]);
  };

  window.multiexpAll = function (on) {
    flushAll();
    for (var i = 0; i < rows.length; i++) rows[i].check.checked = !!on;
  };

  window.getcheckvalue = function () {
    flushAll();
    var picked = [];
    for (var i = 0; i < listEl.children.length; i++) {
      var row = listEl.children[i].rowData;
      if (row.check.checked) picked.push(descriptor(row));
    }
    alert('1' + picked.join(','));
  };

  window.loadpic = function (user, url) {
    var row = byUser.get(String(user));
    if (!row) return;
    row.picture = String(url);
    if (row.el) row.img.src = row.picture;
  };

  window.addlast = function (user, count, name, picture, isContact) {
    user = String(user);
    var row = byUser.get(user);
    if (row) {
      row.reccount = parseInt(count, 10) || 0;
      setCounts(row);
      return;
    }
    // A chat that only the recovery knows: a deleted contact keeps the "decon#" mark.
    var shown = String(name || '') || user;
    row = makeRow({
      yid: Number(isContact) === 1 ? user : 'decon#' + user,
      user: user,
      wid: user,
      rname: encodeURIComponent(shown),
      name: shown,
      nickname: shown,
      count: 0,
      reccount: parseInt(count, 10) || 0,
      sex: user.indexOf('@') >= 0 ? '3' : '',
      time: '',
      picture: String(picture || ''),
      recovered: true
    });
    queue(row, true);
  };

  window.addUnknown = function (uin, count) {
    var shown = '未知联系人' + String(uin);
    var row = makeRow({
      yid: 'UnKnow_' + String(uin),
      user: 'UnKnow_' + String(uin),
      wid: '',
      rname: shown,
      name: shown,
      nickname: '',
      count: 0,
      reccount: parseInt(count, 10) || 0,
      sex: '3',
      time: '',
      picture: 'img/dpic.png',
      recovered: true
    });
    queue(row, true);
  };

  // No context menu on this page.
  document.addEventListener('contextmenu', function (ev) { ev.preventDefault(); });
})();
