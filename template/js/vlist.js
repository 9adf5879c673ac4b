/*
 * A long list drawn by the rows in view, shared by the list pages (phonelist.js,
 * frdlist.js, frdlist_txl.js).
 *
 * The page keeps its rows as data and hands the rows to show, in order, to setRows().
 * Only the rows in view, and OVERSCAN rows on either side, have an element in the
 * document; the elements are made once and reused for other rows as the list scrolls,
 * so a list of many thousand rows costs no more than a screenful.
 *
 *   VirtualList({
 *     box:       element standing for the whole list (position: relative); given the
 *                height of every row
 *     list:      element inside box that holds the row elements (position: absolute,
 *                top 0); moved down to the first row drawn
 *     scroller:  the element that scrolls; omitted: the page itself scrolls
 *     rowHeight: pixel height of one row (as the style sheet gives it)
 *     make():    a new, empty row element
 *     fill(el, row): shows row in el (called when el is given another row, or by refresh)
 *   })
 *
 * Methods:
 *   setRows(rows, keepView)  the rows to show, in order; drawn on a timer task (a timer,
 *                            not an animation frame: those stop while the page is hidden).
 *                            keepView: when the view is scrolled down, the first row in
 *                            view stays where it is even if rows were put above it.
 *   draw()                   draws now
 *   refresh(row)             the row's data changed: its element, if it has one, shows it again
 *   each(fn)                 fn(el, row) for every element showing a row
 *   rows()                   the rows given last
 *   drawnCount()             how many rows the list had when it was last drawn
 *   scrollToTop()
 *
 * An element shows a row through el.rowData (null while unused, and hidden).
 */
'use strict';

var VirtualList = (function () {
  var OVERSCAN = 10;

  function create(opts) {
    var box = opts.box;
    var listEl = opts.list;
    var scroller = opts.scroller || null;
    var rowHeight = opts.rowHeight;
    var rows = [];
    var pool = [];          // row elements in the document, in drawing order
    var drawQueued = false;
    var drawn = 0;          // rows.length at the last draw
    var anchor = null;      // { row, offset }: kept in view by the next draw

    function viewTop() {
      return scroller ? scroller.getBoundingClientRect().top + scroller.clientTop : 0;
    }

    function viewHeight() {
      return scroller ? scroller.clientHeight : window.innerHeight;
    }

    function scrollBy(dy) {
      if (!dy) return;
      if (scroller) scroller.scrollTop += dy;
      else window.scrollBy(0, dy);
    }

    function scrolledDown() {
      return (scroller ? scroller.scrollTop : window.scrollY) > 0;
    }

    // Pixels of the list above the top of the view (negative while the list starts
    // below it).
    function offsetInList() {
      return viewTop() - box.getBoundingClientRect().top;
    }

    function element(i) {
      if (pool[i]) return pool[i];
      var el = opts.make();
      el.rowData = null;
      listEl.appendChild(el);
      pool[i] = el;
      return el;
    }

    // The first row in view and how far the view's top lies into it.
    function firstInView() {
      var offset = offsetInList();
      if (offset <= 0 || !rows.length) return null;
      var i = Math.min(rows.length - 1, Math.floor(offset / rowHeight));
      return { row: rows[i], offset: offset - i * rowHeight };
    }

    function draw() {
      drawQueued = false;
      box.style.height = rows.length * rowHeight + 'px';
      if (anchor) {
        var at = rows.indexOf(anchor.row);
        if (at >= 0) scrollBy(at * rowHeight + anchor.offset - offsetInList());
        anchor = null;
      }
      var offset = offsetInList();
      var first = Math.max(0, Math.floor(offset / rowHeight) - OVERSCAN);
      var last = Math.min(rows.length, Math.ceil((offset + viewHeight()) / rowHeight) + OVERSCAN);
      var n = Math.max(0, last - first);
      listEl.style.transform = 'translateY(' + first * rowHeight + 'px)';
      for (var i = 0; i < n; i++) {
        var el = element(i);
        var row = rows[first + i];
        if (el.hidden) el.hidden = false;
        if (el.rowData !== row) {
          el.rowData = row;
          opts.fill(el, row);
        }
      }
      for (var j = n; j < pool.length; j++) {
        if (pool[j].rowData) {
          pool[j].hidden = true;
          pool[j].rowData = null;
        }
      }
      drawn = rows.length;
    }

    function queueDraw() {
      if (!drawQueued) {
        drawQueued = true;
        setTimeout(draw, 0);
      }
    }

    (scroller || window).addEventListener('scroll', draw, { passive: true });
    window.addEventListener('resize', queueDraw);

    return {
      setRows: function (list, keepView) {
        if (keepView && !anchor && scrolledDown()) anchor = firstInView();
        rows = list;
        queueDraw();
      },
      draw: draw,
      refresh: function (row) {
        for (var i = 0; i < pool.length; i++) {
          if (pool[i].rowData === row) opts.fill(pool[i], row);
        }
      },
      each: function (fn) {
        for (var i = 0; i < pool.length; i++) {
          if (pool[i].rowData) fn(pool[i], pool[i].rowData);
        }
      },
      rows: function () {
        return rows;
      },
      drawnCount: function () {
        return drawQueued ? -1 : drawn;
      },
      scrollToTop: function () {
        anchor = null;
        if (scroller) scroller.scrollTop = 0;
        else window.scrollTo(0, 0);
      }
    };
  }

  return create;
})();
