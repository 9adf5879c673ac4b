/*
 * The SMS window's right page.
 *
 * Called by the window, per page of messages:
 *   clear() -> showloading() -> CreatSMSChat(json) ... -> removeloading()
 *   nochat()   the page could not be read        nosms()   the backup holds no SMS
 * Message keys: MesLocalID, CreateTime, Message (HtmlEncode'd, then URL-encoded),
 * Des (1: sent by the phone's owner), qunid / quns (a chat's sender: address, and
 * name URL-encoded). Messages go into the page only as text, a page at a time.
 * Sends nothing.
 */
'use strict';

(function () {
  var state = document.getElementById('state');
  var pane = document.getElementById('pane');
  var msgs = document.getElementById('msgs');
  var loading = document.getElementById('loading');
  var template = document.getElementById('msgTemplate');
  var pending = null;

  function decode(text) {
    try {
      return decodeURIComponent(text || '');
    } catch (e) {
      return text || '';
    }
  }

  function unhtml(s) {
    return s.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
  }

  function showState(kind, title, note) {
    pane.hidden = true;
    state.hidden = false;
    state.className = 'state ' + kind;
    state.querySelector('.state-title').textContent = title;
    state.querySelector('.state-note').textContent = note || '';
  }

  function flush() {
    if (!pending) return;
    msgs.appendChild(pending);
    pending = null;
  }

  window.clear = function () {
    pending = null;
    msgs.textContent = '';
    state.hidden = true;
    pane.hidden = false;
    pane.scrollTop = 0;
  };

  window.showloading = function () {
    loading.hidden = false;
  };

  window.removeloading = function () {
    flush();
    loading.hidden = true;
    if (!msgs.firstChild) {
      var none = document.createElement('div');
      none.className = 'msgs-none';
      none.textContent = '没有符合条件的短信';
      msgs.appendChild(none);
    }
  };

  window.CreatSMSChat = function (json) {
    var o;
    try {
      o = JSON.parse(json);
    } catch (e) {
      return;
    }
    var el = template.content.firstElementChild.cloneNode(true);
    var mine = Number(o.Des) === 1;
    el.classList.add(mine ? 'me' : 'you');
    el.querySelector('.msg-time').textContent = String(o.CreateTime || '');
    var text = unhtml(decode(o.Message));
    if (/^\[[^\]]*短信[^\]]*\]$/.test(text)) el.classList.add('placeholder');
    el.querySelector('.bubble').textContent = text;
    var sender = decode(o.quns);
    if (sender && !mine) {
      var s = el.querySelector('.msg-sender');
      s.textContent = sender;
      s.title = String(o.qunid || '');
      s.hidden = false;
    }
    if (!pending) pending = document.createDocumentFragment();
    pending.appendChild(el);
  };

  window.nochat = function () {
    showState('empty', '没有读取到这个会话的短信', '短信数据库读取失败，请稍后重试。');
  };

  window.nosms = function () {
    showState('empty', '没有找到短信数据', '这个备份中没有短信数据库，或其中没有短信。');
  };

  document.addEventListener('contextmenu', function (ev) {
    if (!String(window.getSelection())) ev.preventDefault();
  });
})();
