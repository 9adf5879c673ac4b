/* Picture viewer: a click on a link of class "pirobox_gall" shows the picture it
   points to over the page; arrows (or the keys left/right) step through the
   page's pictures, Esc or a click beside the picture closes it. */
(function () {
  'use strict';
  var links = [];
  var index = -1;
  var box = null;
  function show(i) {
    if (i < 0 || i >= links.length) return;
    index = i;
    if (!box) {
      box = document.createElement('div');
      box.id = 'zv-gallery';
      box.innerHTML = '<button class="prev" title="上一张">&#8249;</button><img alt="">' +
        '<button class="next" title="下一张">&#8250;</button><button class="close" title="关闭">&#215;</button>';
      box.addEventListener('click', function (e) {
        if (e.target.classList.contains('prev')) show(index - 1);
        else if (e.target.classList.contains('next')) show(index + 1);
        else if (e.target.tagName !== 'IMG') close();
        e.stopPropagation();
      });
      document.body.appendChild(box);
    }
    box.querySelector('img').src = links[i].getAttribute('href');
    box.style.display = 'flex';
  }
  function close() {
    if (box) box.style.display = 'none';
    index = -1;
  }
  document.addEventListener('click', function (e) {
    var a = e.target.closest ? e.target.closest('a.pirobox_gall') : null;
    if (!a) return;
    e.preventDefault();
    links = Array.prototype.slice.call(document.querySelectorAll('a.pirobox_gall'));
    show(links.indexOf(a));
  });
  document.addEventListener('keydown', function (e) {
    if (index < 0) return;
    if (e.key === 'Escape') close();
    else if (e.key === 'ArrowLeft') show(index - 1);
    else if (e.key === 'ArrowRight') show(index + 1);
  });
})();
