/*
 * Account picker.
 *
 * Called by the window:
 *   CreatUidlist(json)   the accounts: [{PID, topHead, WName, WYid, WUid, WSlogo_s}, ...];
 *                        WName is URL-encoded (UTF-8); topHead "active_on" marks the
 *                        account shown now.
 * Sends: alert("<PID>" + index + "</PID>") when an account is chosen.
 * Data goes into the document only as text.
 */
'use strict';

(function () {
  var list = document.getElementById('accounts');
  var template = document.getElementById('accountTemplate');

  function decode(text) {
    try {
      return decodeURIComponent(text || '');
    } catch (e) {
      return text || '';
    }
  }

  window.CreatUidlist = function (json) {
    var accounts;
    try {
      accounts = JSON.parse(json);
    } catch (e) {
      accounts = [];
    }
    list.textContent = '';
    var fragment = document.createDocumentFragment();
    accounts.forEach(function (a) {
      var el = template.content.firstElementChild.cloneNode(true);
      var name = decode(a.WName) || String(a.WYid || '');
      el.dataset.pid = String(a.PID);
      if (a.topHead === 'active_on') el.classList.add('active_on');
      el.querySelector('.name').textContent = name;
      el.querySelector('.id').textContent = String(a.WYid || '');
      el.title = name;
      if (a.WSlogo_s) el.querySelector('.pic').src = String(a.WSlogo_s);
      fragment.appendChild(el);
    });
    list.appendChild(fragment);
  };

  function choose(el) {
    if (el) alert('<PID>' + el.dataset.pid + '</PID>');
  }

  list.addEventListener('click', function (ev) { choose(ev.target.closest('.account')); });
  list.addEventListener('keydown', function (ev) {
    if (ev.key === 'Enter' || ev.key === ' ') choose(ev.target.closest('.account'));
  });
  list.addEventListener('error', function (ev) {
    var img = ev.target;
    if (img.tagName === 'IMG' && img.getAttribute('src') !== 'img/dpic.png') img.src = 'img/dpic.png';
  }, true);
  document.addEventListener('contextmenu', function (ev) { ev.preventDefault(); });
})();
