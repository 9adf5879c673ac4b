/*
 * What the content pages of the phone-data windows share: the state message (hint or
 * empty), showing one pane, URL decoding, copy buttons and picture fallbacks.
 * Data goes into the document only as text.
 */
'use strict';

var PhoneCon = (function () {
  var state = document.getElementById('state');
  var panes = [];

  function decode(text) {
    try {
      return decodeURIComponent(text || '');
    } catch (e) {
      return text || '';
    }
  }

  function showOnly(pane) {
    if (panes.indexOf(pane) < 0) panes.push(pane);
    state.hidden = true;
    panes.forEach(function (p) { p.hidden = p !== pane; });
  }

  function message(kind, title, note) {
    panes.forEach(function (p) { p.hidden = true; });
    state.hidden = false;
    state.className = 'state ' + kind;
    state.querySelector('.state-title').textContent = title;
    state.querySelector('.state-note').textContent = note || '';
  }

  function copyButton(button, value) {
    button.addEventListener('click', function () {
      alert('<t>1</t>' + value);
    });
  }

  function fallback(img, src) {
    img.addEventListener('error', function () {
      if (img.getAttribute('src') !== src) img.src = src;
    });
  }

  document.addEventListener('contextmenu', function (ev) {
    if (!String(window.getSelection())) ev.preventDefault();
  });

  return {
    decode: decode,
    showOnly: showOnly,
    message: message,
    empty: function (title, note) { message('empty', title, note); },
    copyButton: copyButton,
    fallback: fallback
  };
})();
