/* The few element helpers the exported pages call from their markup:
   $(element).addClass(name) and $(element).removeClass(name). */
(function () {
  'use strict';
  function Wrap(el) { this.el = el; }
  Wrap.prototype.addClass = function (name) {
    if (this.el && this.el.classList) this.el.classList.add(name);
    return this;
  };
  Wrap.prototype.removeClass = function (name) {
    if (this.el && this.el.classList) this.el.classList.remove(name);
    return this;
  };
  window.$ = function (el) { return new Wrap(el); };
})();
