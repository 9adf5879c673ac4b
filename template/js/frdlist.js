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
 * For tests and the benchmark: listRows(all) gives the rows the search lets through
 * (every row when all is true) as plain objects, in list order; listCount() the number
 * of rows the search lets through once they are drawn (-1 while a draw is due).
 *
 * Entry fields: WName and Wmek are URL-encoded (UTF-8); every other value is plain
 * text. Rows are kept as data; only the rows in view (and a few around them) are in
 * the document (js/vlist.js). Data goes into the document only as text.
 */
'use strict';

(function () {
  var KIND_LABELS = { '3': ['群聊', 'group'], '4': ['公众号', 'official'] };
  var DEFAULT_PICTURE = 'img/dpic.png';   // the row template's picture
  var ROW_HEIGHT = 64;                     // .row in css/frdlist.css

  var listEl = document.getElementById('list');
  var stateEl = document.getElementById('state');
  var stateTextEl = document.getElementById('stateText');
  var rowTemplate = document.getElementById('rowTemplate');

  var listed = [];          // chats of the list, in arrival order (oldest first)
  var bottom = [];          // chats only the recovery knows, in arrival order
  var byUser = new Map();   // user name -> row object
  var order = [];           // every row in list order: listed newest first, then bottom
  var shown = [];           // the rows of order the search lets through
  var orderDirty = false;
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

  // A listed chat's names are decoded when first needed (a drawn row, a search): a
  // list of thousands is taken in without decoding every name.
  function nameOf(row) {
    if (row.name === null) row.name = decode(row.rname) || row.user;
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

  // A row element from the template; its parts are reached by position.
  function make() {
    var el = rowTemplate.content.firstElementChild.cloneNode(true);
    var check = el.firstElementChild;
    var img = check.nextElementSibling;
    var line = img.nextElementSibling.firstElementChild;
    var kind = line.nextElementSibling.firstElementChild;
    var wid = kind.nextElementSibling;
    var count = wid.nextElementSibling;
    el.parts = {
      check: check,
      img: img,
      name: line.firstElementChild,
      time: line.firstElementChild.nextElementSibling,
      kind: kind,
      wid: wid,
      count: count,
      rec: count.nextElementSibling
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
    p.name.title = name;
    setText(p.time, row.time);
    setText(p.wid, row.wid && row.wid !== name ? row.wid : '');
    var kind = KIND_LABELS[row.sex];
    setText(p.kind, kind ? kind[0] : '');
    p.kind.className = 'kind' + (kind ? ' ' + kind[1] : '');
    setText(p.count, row.count > 0 ? row.count + '条' : '');
    setText(p.rec, row.reccount > 0 ? '恢复' + row.reccount + '条' : '');
    var picture = row.picture && row.picture !== row.failed ? row.picture : DEFAULT_PICTURE;
    if (p.img.getAttribute('src') !== picture) p.img.src = picture;
    p.check.checked = row.checked;
    el.classList.toggle('recovered', row.recovered);
    el.classList.toggle('selected', row === selected);
  }

  var view = VirtualList({ box: document.getElementById('box'), list: listEl, rowHeight: ROW_HEIGHT,
                           make: make, fill: fill });

  // The list order after arrivals; what the search lets through.
  function update() {
    if (orderDirty) {
      orderDirty = false;
      order = listed.slice().reverse().concat(bottom);
    }
    shown = searchText ? order.filter(matches) : order;
  }

  function showRows(keepView) {
    update();
    view.setRows(shown, keepView);
  }

  function makeRow(data) {
    var row = {
      yid: data.yid,
      user: data.user,
      wid: data.wid,
      rname: data.rname,
      name: data.name === undefined ? null : data.name,       // null: decoded from rname when needed
      nickname: data.nickname === undefined ? null : data.nickname,
      nickRaw: data.nickRaw,
      count: data.count,
      reccount: data.reccount,
      sex: data.sex,
      time: data.time,
      picture: data.picture,
      failed: '',           // a picture that could not be loaded
      recovered: !!data.recovered,
      checked: false,
      haystack: null
    };
    if (!byUser.has(row.user)) byUser.set(row.user, row);
    return row;
  }

  // Rows arrive oldest first and are shown newest on top, recovered-only chats
  // (atEnd) below the listed ones in arrival order.
  function add(row, atEnd) {
    (atEnd ? bottom : listed).push(row);
    orderDirty = true;
  }

  function removeAll() {
    listed = [];
    bottom = [];
    byUser = new Map();
    orderDirty = true;
    selected = null;
    showRows(false);
    view.draw();
  }

  // A picture that cannot be loaded (not yet downloaded, removed) shows the default one,
  // and is not asked for again until another one arrives for its row.
  listEl.addEventListener('error', function (ev) {
    var img = ev.target;
    if (img.tagName !== 'IMG') return;
    var el = img.closest('.row');
    var failed = img.getAttribute('src');
    if (el && el.rowData && el.rowData.picture === failed) el.rowData.failed = failed;
    if (failed !== DEFAULT_PICTURE) img.src = DEFAULT_PICTURE;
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
    add(makeRow({
      yid: user,
      user: user,
      wid: String(e.Wid || user),
      rname: String(e.Wmek || ''),
      nickRaw: String(e.WName || ''),
      count: parseInt(e.cCount, 10) || 0,
      reccount: 0,
      sex: String(e.WSex || ''),
      time: String(e.cTime || ''),
      picture: String(e.WSlogo_s || '')
    }), false);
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
    if (orderDirty) {
      hideState();
      showRows(true);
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
    searchText = String(text || '').trim().toLowerCase();
    view.scrollToTop();
    showRows(false);
    view.draw();
  };

  window.multiexpAll = function (on) {
    update();
    for (var i = 0; i < order.length; i++) order[i].checked = !!on;
    view.each(function (el) { el.parts.check.checked = !!on; });
  };

  window.getcheckvalue = function () {
    update();
    var picked = [];
    for (var i = 0; i < order.length; i++) {
      if (order[i].checked) picked.push(descriptor(order[i]));
    }
    alert('1' + picked.join(','));
  };

  window.loadpic = function (user, url) {
    var row = byUser.get(String(user));
    if (!row) return;
    row.picture = String(url);
    row.failed = '';
    view.refresh(row);
  };

  window.addlast = function (user, count, name, picture, isContact) {
    user = String(user);
    var row = byUser.get(user);
    if (row) {
      row.reccount = parseInt(count, 10) || 0;
      view.refresh(row);
      return;
    }
    // A chat that only the recovery knows: a deleted contact keeps the "decon#" mark.
    var shownName = String(name || '') || user;
    add(makeRow({
      yid: Number(isContact) === 1 ? user : 'decon#' + user,
      user: user,
      wid: user,
      rname: encodeURIComponent(shownName),
      name: shownName,
      nickname: shownName,
      count: 0,
      reccount: parseInt(count, 10) || 0,
      sex: user.indexOf('@') >= 0 ? '3' : '',
      time: '',
      picture: String(picture || ''),
      recovered: true
    }), true);
    hideState();
    showRows(true);
  };

  window.addUnknown = function (uin, count) {
    var shownName = '未知联系人' + String(uin);
    add(makeRow({
      yid: 'UnKnow_' + String(uin),
      user: 'UnKnow_' + String(uin),
      wid: '',
      rname: shownName,
      name: shownName,
      nickname: '',
      count: 0,
      reccount: parseInt(count, 10) || 0,
      sex: '3',
      time: '',
      picture: DEFAULT_PICTURE,
      recovered: true
    }), true);
    hideState();
    showRows(true);
  };

  function plain(row) {
    return {
      user: row.user, yid: row.yid, wid: row.wid, name: nameOf(row), time: row.time, count: row.count,
      reccount: row.reccount, sex: row.sex, picture: row.picture, recovered: row.recovered,
      checked: row.checked, selected: row === selected, descriptor: descriptor(row)
    };
  }

  window.listRows = function (all) {
    update();
    return (all ? order : shown).map(plain);
  };

  window.listCount = function () {
    update();
    var n = view.drawnCount();
    return n === shown.length ? n : -1;
  };

  // No context menu on this page.
  document.addEventListener('contextmenu', function (ev) { ev.preventDefault(); });
})();
