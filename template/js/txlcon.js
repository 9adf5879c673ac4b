/*
 * Contact card: the contacts window's right page once a list was built.
 *
 * Called by the window:
 *   ShowTxlCon(json)          the card of one contact
 *   ChangeStyleAddrCon(1)     shows the card (1: a contact card)
 *   selchat()                 an account is being opened: ask for a contact on the left
 *   nowechat()                no account of the messaging app in this backup
 *   loadpic(index, url)       an account picture arrived (nothing to show here)
 * Card fields: logos, rname, remark, dq and sign are URL-encoded (UTF-8); yid and alis are
 * plain text. Data goes into the document only as text.
 */
'use strict';

(function () {
  var statePane = document.getElementById('statePane');
  var message = document.getElementById('stateMessage');
  var card = document.getElementById('card');

  function decode(text) {
    try {
      return decodeURIComponent(text || '');
    } catch (e) {
      return text || '';
    }
  }

  function setText(id, text) {
    document.getElementById(id).textContent = text;
  }

  function showMessage(kind, title, note) {
    card.hidden = true;
    statePane.hidden = false;
    message.className = 'state-message ' + kind;
    message.querySelector('.state-title').textContent = title;
    message.querySelector('.state-note').textContent = note || '';
  }

  window.ShowTxlCon = function (json) {
    var c;
    try {
      c = JSON.parse(json);
    } catch (e) {
      return;
    }
    var name = decode(c.rname);
    var remark = decode(c.remark);
    var alias = String(c.alis || '');
    setText('cardName', name || remark || alias || String(c.yid || ''));
    setText('cardRemark', remark && name ? '备注：' + remark : '');
    setText('fRemark', remark);
    setText('fAlias', alias);
    setText('fYid', String(c.yid || ''));
    setText('fRegion', decode(c.dq));
    setText('fSign', decode(c.sign));
    document.getElementById('cardPic').src = decode(c.logos) || 'img/dpic.png';
    card.dataset.yid = String(c.yid || '');
  };

  window.ChangeStyleAddrCon = function (kind) {
    if (Number(kind) !== 1) return;
    statePane.hidden = true;
    card.hidden = false;
  };

  window.selchat = function () {
    showMessage('hint', '请在左侧选择一个联系人', '点击左侧列表中的联系人，即可在这里查看资料。');
  };

  window.nowechat = function () {
    showMessage('empty', '没有找到微信数据',
      '这个备份中没有微信聊天数据库。\n请确认手机上登录过微信，并且备份时没有排除微信。');
  };

  window.loadpic = function () {};

  document.getElementById('cardPic').addEventListener('error', function (ev) {
    if (ev.target.getAttribute('src') !== 'img/dpic.png') ev.target.src = 'img/dpic.png';
  });
})();
