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

  var rows = [];            // every row object, in arrival order
  var byUser = new Map();   // user name -> row object
  var pending = [];         // rows built but not yet in the document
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
    var count = row.count > 0 ? row.count + '条' : '';
    var rec = row.reccount > 0 ? '恢复' + row.reccount + '条' : '';
    if (row.countEl.textContent !== count) row.countEl.textContent = count;
    if (row.recEl.textContent !== rec) row.recEl.textContent = rec;
  }

  // The row template's parts, reached by position (cheaper than a query per part
  // when thousands of rows are made at once).
  function makeRow(data) {
    var el = rowTemplate.content.firstElementChild.cloneNode(true);
    var check = el.firstElementChild;
    var img = check.nextElementSibling;
    var line = img.nextElementSibling.firstElementChild;
    var nameEl = line.firstElementChild;
    var sub = line.nextElementSibling.firstElementChild;   // .kind
    var widEl = sub.nextElementSibling;
    var countEl = widEl.nextElementSibling;
    var row = {
      el: el,
      yid: data.yid,
      user: data.user,
      wid: data.wid,
      rname: data.rname,
      count: data.count,
      reccount: data.reccount,
      sex: data.sex,
      check: check,
      img: img,
      countEl: countEl,
      recEl: countEl.nextElementSibling,
      haystack: (data.name + '\n' + data.nickname + '\n' + data.wid + '\n' + data.user).toLowerCase()
    };
    nameEl.textContent = data.name;
    nameEl.title = data.name;
    if (data.time) nameEl.nextElementSibling.textContent = data.time;
    if (data.wid && data.wid !== data.name) widEl.textContent = data.wid;
    var kind = KIND_LABELS[data.sex];
    if (kind) {
      sub.textContent = kind[0];
      sub.classList.add(kind[1]);
    }
    if (data.picture && data.picture !== DEFAULT_PICTURE) img.src = data.picture;
    if (data.recovered) el.classList.add('recovered');
    setCounts(row);
    if (searchText) el.hidden = !matches(row);
    el.rowData = row;
    rows.push(row);
    if (!byUser.has(row.user)) byUser.set(row.user, row);
    return row;
  }

  // Rows arrive oldest first and are shown newest on top; they are put into the
  // document a batch at a time (a timer, not an animation frame: those stop while
  // the page is hidden).
  function flush() {
    flushQueued = false;
    if (!pending.length) return;
    var top = document.createDocumentFragment();
    var bottom = document.createDocumentFragment();
    for (var i = pending.length - 1; i >= 0; i--) {
      if (!pending[i].atEnd) top.appendChild(pending[i].row.el);
    }
    for (var j = 0; j < pending.length; j++) {
      if (pending[j].atEnd) bottom.appendChild(pending[j].row.el);
    }
    pending = [];
    var firstListed = null;
    for (var k = 0; k < listEl.children.length; k++) {
      if (!listEl.children[k].rowData.atEnd) { firstListed = listEl.children[k]; break; }
    }
    listEl.insertBefore(top, firstListed || listEl.firstChild);
    listEl.appendChild(bottom);
    hideState();
  }

  function queue(row, atEnd) {
    row.atEnd = !!atEnd;
    pending.push({ row: row, atEnd: !!atEnd });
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
    for (var i = 0; i < listEl.children.length; i++) {
      var row = listEl.children[i].rowData;
      if (row.check.checked) picked.push(descriptor(row));
    }
    alert('1' + picked.join(','));
  };

  window.loadpic = function (user, url) {
    var row = byUser.get(String(user));
    if (row) row.img.src = url;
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
