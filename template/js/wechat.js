/*
 * Chat page, window side: the account chooser and the empty states.
 *
 * Called by the window:
 *   nowechat()                 no account of the messaging app in this backup
 *   CreatUidFirst(json, kind)  several accounts: choose one (kind 1 chats, 2 contacts)
 *   selchat()                  an account is being opened: ask for a chat on the left
 *   loadpic(index, url)        a picture arrived: account index (chooser) or message id
 * Sends: alert("80|" + index) when an account is chosen.
 * For the message side (js/wechat-chat.js): showChatPane(), showStatePane(), and
 * loadpic hands every call on to chatLoadpic(index, url) when that is defined.
 *
 * Account fields: WName is URL-encoded (UTF-8); the others are plain text.
 */
'use strict';

(function () {
  var statePane = document.getElementById('statePane');
  var chatPane = document.getElementById('chatPane');
  var message = document.getElementById('stateMessage');
  var chooser = document.getElementById('chooser');
  var accountList = document.getElementById('accountList');
  var accountTemplate = document.getElementById('accountTemplate');

  function decode(text) {
    try {
      return decodeURIComponent(text || '');
    } catch (e) {
      return text || '';
    }
  }

  function showMessage(kind, title, note) {
    window.showStatePane();
    chooser.hidden = true;
    message.hidden = false;
    message.className = 'state-message ' + kind;
    message.querySelector('.state-title').textContent = title;
    message.querySelector('.state-note').textContent = note || '';
  }

  window.showStatePane = function () {
    chatPane.hidden = true;
    statePane.hidden = false;
  };

  window.showChatPane = function () {
    statePane.hidden = true;
    chatPane.hidden = false;
  };

  window.nowechat = function () {
    showMessage('empty', '没有找到微信数据',
      '这个备份中没有微信聊天数据库。\n请确认手机上登录过微信，并且备份时没有排除微信。');
  };

  window.selchat = function () {
    showMessage('hint', '请在左侧选择一个聊天', '点击左侧列表中的好友或群聊，即可在这里查看聊天记录。');
  };

  window.CreatUidFirst = function (json) {
    var accounts;
    try {
      accounts = JSON.parse(json);
    } catch (e) {
      accounts = [];
    }
    window.showStatePane();
    message.hidden = true;
    chooser.hidden = false;
    accountList.textContent = '';
    var fragment = document.createDocumentFragment();
    accounts.forEach(function (a) {
      var el = accountTemplate.content.firstElementChild.cloneNode(true);
      var name = decode(a.WName) || String(a.WYid || '');
      el.dataset.pid = String(a.PID);
      el.querySelector('.account-name').textContent = name;
      el.querySelector('.account-name').title = name;
      el.querySelector('.account-id').textContent = String(a.WYid || '');
      if (a.WSlogo_s) el.querySelector('.account-pic').src = String(a.WSlogo_s);
      fragment.appendChild(el);
    });
    accountList.appendChild(fragment);
  };

  function choose(el) {
    if (el) alert('80|' + el.dataset.pid);
  }

  accountList.addEventListener('click', function (ev) {
    choose(ev.target.closest('.account'));
  });
  accountList.addEventListener('keydown', function (ev) {
    if (ev.key === 'Enter' || ev.key === ' ') choose(ev.target.closest('.account'));
  });
  accountList.addEventListener('error', function (ev) {
    var img = ev.target;
    if (img.tagName === 'IMG' && img.getAttribute('src') !== 'img/dpic.png') img.src = 'img/dpic.png';
  }, true);

  window.loadpic = function (index, url) {
    var items = accountList.children;
    for (var i = 0; i < items.length; i++) {
      if (items[i].dataset.pid === String(index)) items[i].querySelector('.account-pic').src = url;
    }
    if (typeof window.chatLoadpic === 'function') window.chatLoadpic(index, url);
  };
})();
