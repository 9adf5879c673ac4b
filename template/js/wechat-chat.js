/*
 * 聊天记录页（wechat.html 右侧）：消息绘制部分。
 *
 * 程序按页调用：clear() → showloading() → showrecnote(html) / CreatChat(json) … → removeloading()；
 * 读取失败时调用 nowechatPer(图片, 用户名)。图片下载完成后调用 loadpic2(用户名, 地址)（群成员头像）
 * 和 chatLoadpic(消息ID, 地址)（表情，由 loadpic 转来）。
 *
 * 数据一律作为文本放进页面（textContent / 属性），唯一按标记插入的是程序自己生成的
 * 恢复提示（showrecnote）。一页最多 350 条消息，先放进 DocumentFragment，removeloading()
 * 时一次性挂到页面上。
 *
 * 发回程序的命令（alert，“代码|参数|参数”）：
 *   3|消息ID|会话MD5 / 39|…   看图片        34|消息ID|会话MD5   听语音
 *   43|消息ID|会话MD5 / 62|…  看视频        77|网址(URL编码)    打开链接
 *   79|人员ID(URL编码)        看资料        81|路径(URL编码)|文件名(URL编码)  保存附件
 */
(function () {
  'use strict';

  var FAIL_IMAGE = 'img/icon_image_preview_load_failure.png';
  var FAIL_EMOJI = 'img/icon_emoji_preview_load_failure.png';
  var DEFAULT_HEAD = 'img/dpic.png';
  var VIDEO_MARK = 'img/watch-video.png';

  var ui = null;          // 面板里的元素，第一次使用时建立
  var pending = null;     // 尚未挂到页面上的本页内容
  var flushTimer = 0;

  // ---- 小工具 --------------------------------------------------------------------

  // 程序用 UrlEncode 编码的文本；不合法的编码原样保留。
  function dec(s) {
    if (s === undefined || s === null) return '';
    s = String(s);
    try { return decodeURIComponent(s); } catch (e) { return s; }
  }

  // HtmlEncode 的反向：消息正文先被 HtmlEncode 再 UrlEncode，这里还原成纯文本。
  function unhtml(s) {
    return s.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null && text !== '') e.textContent = text;
    return e;
  }

  function img(cls, src, fallback) {
    var e = document.createElement('img');
    e.className = cls;
    e.alt = '';
    e.draggable = false;
    if (fallback) {
      e.addEventListener('error', function onErr() {
        e.removeEventListener('error', onErr);
        e.src = fallback;
      });
    }
    e.src = src || fallback || '';
    return e;
  }

  function send(parts) {
    alert(parts.join('|'));
  }

  // 点击时发出命令；指针改成手形。
  function clickable(e, parts) {
    e.classList.add('wcc-click');
    e.addEventListener('click', function (ev) {
      ev.preventDefault();
      ev.stopPropagation();
      send(parts);
    });
  }

  // ---- 面板 ----------------------------------------------------------------------

  function pane() {
    if (ui && document.body.contains(ui.root)) return ui;
    var root = document.getElementById('chatPane');
    if (!root) {
      root = el('div');
      root.id = 'chatPane';
      document.body.appendChild(root);
    }
    root.classList.add('wcc-pane');
    root.textContent = '';
    var list = el('div', 'wcc-list');
    list.id = 'chatList';
    var empty = el('div', 'wcc-empty');
    empty.hidden = true;
    var emptyPic = img('wcc-empty-pic', DEFAULT_HEAD, DEFAULT_HEAD);
    var emptyUser = el('p', 'wcc-empty-user');
    empty.appendChild(emptyPic);
    empty.appendChild(emptyUser);
    empty.appendChild(el('p', 'wcc-empty-text', '没有读取到这个聊天的消息记录'));
    var loading = el('div', 'wcc-loading');
    loading.hidden = true;
    loading.appendChild(el('div', 'wcc-spinner'));
    loading.appendChild(el('span', null, '正在读取聊天记录…'));
    root.appendChild(list);
    root.appendChild(empty);
    root.appendChild(loading);
    ui = { root: root, list: list, empty: empty, emptyPic: emptyPic, emptyUser: emptyUser, loading: loading };
    return ui;
  }

  function buffer() {
    if (!pending) pending = document.createDocumentFragment();
    if (!flushTimer) flushTimer = setTimeout(flush, 40);   // removeloading() 没来时也要显示
    return pending;
  }

  function flush() {
    if (flushTimer) { clearTimeout(flushTimer); flushTimer = 0; }
    if (!pending) return;
    var p = pane();
    p.list.appendChild(pending);
    pending = null;
  }

  // ---- 各类消息 ------------------------------------------------------------------

  function textBubble(text, extra) {
    return el('div', 'wcc-bubble wcc-text' + (extra ? ' ' + extra : ''), text);
  }

  function mediaBubble(o, src, fail, cls) {
    var b = el('div', 'wcc-bubble wcc-media ' + cls);
    b.appendChild(img('wcc-media-img', src, fail));
    return b;
  }

  function voiceBubble(o, text) {
    if (text !== '0' && text !== '') {        // 恢复出的语音：只有说明文字
      return textBubble(text, 'wcc-voice-rec');
    }
    var secs = Number(o.voicelen) || 0;
    var b = el('div', 'wcc-bubble wcc-voice');
    b.style.width = Math.min(60 + secs * 4, 220) + 'px';
    b.appendChild(el('span', 'wcc-voice-icon'));
    b.appendChild(el('span', 'wcc-voice-len', secs + '″'));
    clickable(b, ['34', o.MesLocalID, o.ChatUID]);
    return b;
  }

  // 通话（Type 50）：程序发来 “voice|说明” 或 “video|说明”，说明与导出的页面相同。
  function callText(text) {
    var bar = text.indexOf('|');
    var kind = text.substring(0, bar) === 'voice' ? '语音通话' : '视频通话';
    var words = bar >= 0 ? text.substring(bar + 1) : '';
    return words ? kind + '  ' + words : kind;
  }

  // 应用消息（Type 49）：zzje 第一个字符决定样式。
  function appBubble(o) {
    var z = String(o.zzje || '');
    var code = z.charAt(0);
    var rest = z.substring(1);
    var b, parts;
    switch (code) {
      case '0': case '1': case '5': {       // 转账
        b = el('div', 'wcc-bubble wcc-card wcc-transfer' + (code === '0' ? '' : ' wcc-done'));
        var state = code === '1' ? '已收钱' : code === '5' ? '已退还' : '转账';
        b.appendChild(el('div', 'wcc-card-icon wcc-icon-transfer'));
        var t = el('div', 'wcc-card-text');
        t.appendChild(el('div', 'wcc-card-title', dec(rest) || '转账'));
        t.appendChild(el('div', 'wcc-card-sub', state));
        b.appendChild(t);
        b.appendChild(el('div', 'wcc-card-foot', '微信转账'));
        return b;
      }
      case '2': {                           // 红包
        b = el('div', 'wcc-bubble wcc-card wcc-redpacket');
        b.appendChild(el('div', 'wcc-card-icon wcc-icon-redpacket'));
        var r = el('div', 'wcc-card-text');
        r.appendChild(el('div', 'wcc-card-title', dec(rest) || '恭喜发财，大吉大利'));
        b.appendChild(r);
        b.appendChild(el('div', 'wcc-card-foot', '微信红包'));
        return b;
      }
      case '3': {                           // 链接：标题|||描述|||网址|||类别
        parts = rest.split('|||');
        b = el('div', 'wcc-bubble wcc-card wcc-link');
        b.appendChild(el('div', 'wcc-link-title', dec(parts[0]) || dec(parts[2]) || '链接'));
        if (parts[1]) b.appendChild(el('div', 'wcc-link-des', dec(parts[1])));
        if (parts[2]) {
          b.title = dec(parts[2]);
          clickable(b, ['77', parts[2]]);
        }
        return b;
      }
      case '4':                             // 动图
        return mediaBubble(o, o.WPic, FAIL_IMAGE, 'wcc-gif');
      case '6': {                           // 文件：标题|||消息ID|||类别；WPic 是编码后的文件路径
        parts = rest.split('|||');
        b = el('div', 'wcc-bubble wcc-card wcc-file' + (o.WPic ? '' : ' wcc-missing'));
        var f = el('div', 'wcc-card-text');
        f.appendChild(el('div', 'wcc-card-title', dec(parts[0]) || '文件'));
        f.appendChild(el('div', 'wcc-card-sub', o.WPic ? '点击保存文件' : '文件不在备份中'));
        b.appendChild(f);
        b.appendChild(el('div', 'wcc-card-icon wcc-icon-file'));
        clickable(b, ['81', o.WPic || '', parts[0] || '']);
        return b;
      }
      default:
        return textBubble(dec(rest) || '[应用消息]');
    }
  }

  function bubbleFor(o, text) {
    var type = Number(o.Type);
    var b;
    switch (type) {
      case 3: case 39:
        b = mediaBubble(o, o.WPic, FAIL_IMAGE, 'wcc-image');
        clickable(b, [String(type), o.MesLocalID, o.ChatUID]);
        return b;
      case 43: case 62:
        b = mediaBubble(o, o.WPic, FAIL_IMAGE, 'wcc-video');
        b.appendChild(img('wcc-video-mark', VIDEO_MARK));
        clickable(b, [String(type), o.MesLocalID, o.ChatUID]);
        return b;
      case 34:
        return voiceBubble(o, text);
      case 47:
        b = mediaBubble(o, o.WPic, FAIL_EMOJI, 'wcc-sticker');
        b.firstChild.setAttribute('data-sticker', o.MesLocalID);
        return b;
      case 49:
        return appBubble(o);
      case 42:
        return textBubble('[名片] ' + text);
      case 48:
        return textBubble('[位置] ' + text);
      case 35:
        return textBubble('[邮件] ' + text);
      case 50:
        return textBubble(callText(text), text.indexOf('voice|') === 0 ? 'wcc-call' : 'wcc-call wcc-call-video');
      default:
        return textBubble(text);
    }
  }

  function messageNode(o) {
    var type = Number(o.Type);
    var text = unhtml(dec(o.Message));
    var rec = Number(o.TableVer) === 99;
    var item = el('div', 'wcc-msg' + (rec ? ' wcc-rec' : ''));
    item.setAttribute('data-id', o.MesLocalID);
    item.setAttribute('data-type', String(type));
    if (o.CreateTime && o.CreateTime !== '0') item.appendChild(el('div', 'wcc-time', o.CreateTime));

    if (type === 10000 || type === 10002) {
      item.classList.add('wcc-system');
      item.appendChild(el('div', 'wcc-sysmsg', text));
      return item;
    }

    var mine = Number(o.Des) === 0;
    item.classList.add(mine ? 'wcc-right' : 'wcc-left');
    var row = el('div', 'wcc-row');
    var head = img('wcc-avatar', mine ? o.WLogo_me : o.WLogo_you, DEFAULT_HEAD);
    var qunid = dec(o.qunid);
    if (qunid) head.setAttribute('data-qunid', qunid);
    if (o.pid && dec(o.pid) !== 'none') clickable(head, ['79', o.pid]);
    var body = el('div', 'wcc-body');
    var name = dec(o.quns);
    if (name && !mine) body.appendChild(el('div', 'wcc-name', name));
    body.appendChild(bubbleFor(o, text));
    if (rec) body.appendChild(el('div', 'wcc-rec-tag', '已恢复'));
    row.appendChild(head);
    row.appendChild(body);
    item.appendChild(row);
    return item;
  }

  // ---- 程序调用的函数 ------------------------------------------------------------

  window.clear = function () {
    var p = pane();
    pending = null;
    if (flushTimer) { clearTimeout(flushTimer); flushTimer = 0; }
    p.list.textContent = '';
    p.empty.hidden = true;
    p.list.hidden = false;
    if (typeof window.showChatPane === 'function') window.showChatPane();
    // 新的一页从顶部看起；列表此时是空的，这里回到顶部不需要重新排版整页消息。
    p.root.scrollTop = 0;
  };

  window.showloading = function () {
    pane().loading.hidden = false;
  };

  window.removeloading = function () {
    flush();
    pane().loading.hidden = true;
  };

  // html 是程序生成的提示块（固定文字），按标记插入。
  window.showrecnote = function (html) {
    var box = el('div', 'wcc-note');
    box.innerHTML = html;
    buffer().appendChild(box);
  };

  window.CreatChat = function (json) {
    var o;
    try { o = JSON.parse(json); } catch (e) { return; }
    buffer().appendChild(messageNode(o));
  };

  window.nowechatPer = function (pic, user) {
    var p = pane();
    flush();
    p.list.hidden = true;
    p.empty.hidden = false;
    p.emptyPic.src = dec(pic) || DEFAULT_HEAD;
    p.emptyUser.textContent = dec(user);
  };

  // 群成员头像下载完成：换掉这个成员所有消息的头像。
  window.loadpic2 = function (user, path) {
    flush();
    var heads = pane().list.querySelectorAll('img.wcc-avatar[data-qunid]');
    for (var i = 0; i < heads.length; i++) {
      if (heads[i].getAttribute('data-qunid') === user) heads[i].src = path;
    }
  };

  // 表情下载完成（消息ID 对应的表情图片）。
  window.chatLoadpic = function (index, path) {
    flush();
    var pics = pane().list.querySelectorAll('img[data-sticker]');
    for (var i = 0; i < pics.length; i++) {
      if (pics[i].getAttribute('data-sticker') === String(index)) pics[i].src = path;
    }
  };
})();
