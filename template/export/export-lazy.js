/* Blazy: loads what the page marks with class "b-lazy" once it comes into view:
   images and audio take their data-src as src; a video's <source data-src> children
   take theirs, then the video loads. `new Blazy({})` starts it; load(elements, force)
   loads at once; revalidate() looks again for new elements. */
(function () {
  'use strict';
  function load(el) {
    if (!el || el.classList.contains('b-loaded')) return;
    var src = el.getAttribute('data-src');
    if (el.tagName === 'VIDEO') {
      var sources = el.querySelectorAll('source[data-src]');
      for (var i = 0; i < sources.length; i++) sources[i].src = sources[i].getAttribute('data-src');
      el.load();
    } else if (src) {
      el.src = src;
    }
    el.classList.add('b-loaded');
  }
  function Blazy(options) {
    this.selector = (options && options.selector) || '.b-lazy';
    var self = this;
    if ('IntersectionObserver' in window) {
      this.observer = new IntersectionObserver(function (entries) {
        entries.forEach(function (entry) {
          if (entry.isIntersecting) {
            self.observer.unobserve(entry.target);
            load(entry.target);
          }
        });
      }, { rootMargin: '200px 0px' });
    }
    this.revalidate();
  }
  Blazy.prototype.revalidate = function () {
    var items = document.querySelectorAll(this.selector);
    for (var i = 0; i < items.length; i++) {
      if (items[i].classList.contains('b-loaded')) continue;
      if (this.observer) this.observer.observe(items[i]);
      else load(items[i]);
    }
  };
  Blazy.prototype.load = function (elements) {
    var list = elements && elements.length !== undefined ? elements : [elements];
    for (var i = 0; i < list.length; i++) {
      if (this.observer) this.observer.unobserve(list[i]);
      load(list[i]);
    }
  };
  window.Blazy = Blazy;
})();
