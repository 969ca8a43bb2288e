// The report page: the level envelope of the recording on a canvas (only the visible span, each
// column the spread of the levels under it), the chapters as bands with labels that thin out as
// they crowd, the chapter table, the player, and the corrections a listener makes: boundaries
// dragged, chapters split and merged, titles written, all undoable, saved as a chapters file.
"use strict";

(function () {
  const started = performance.now();
  const data = JSON.parse(document.getElementById("hushcut-data").textContent);
  const report = data.report;
  const duration = report.duration_s > 0 ? report.duration_s : 1;
  const STRIP = 30; // the labels and band bars above the plot, CSS pixels
  const BAR = 7; // the band bars, at the foot of the strip
  const AXIS = 24; // the time axis below the plot
  const MIN_SPAN = Math.min(duration, 2); // seconds: the deepest zoom
  const MIN_CHAPTER = 0.1; // seconds: no edit makes a chapter shorter
  const SNAP_PX = 10; // a dragged boundary looks this far either side for the quietest point
  const HIT_PX = 6; // how near a boundary the pointer grabs it

  // ---- Times and levels as text --------------------------------------------------------------

  function ms(seconds) {
    return seconds > 0 ? Math.round(seconds * 1000) : 0;
  }

  function pad(n, width) {
    return String(n).padStart(width, "0");
  }

  // h:mm:ss.mmm, as the tool's table writes it.
  function clock(milliseconds) {
    const h = Math.floor(milliseconds / 3600000);
    const m = Math.floor(milliseconds / 60000) % 60;
    const s = Math.floor(milliseconds / 1000) % 60;
    return h + ":" + pad(m, 2) + ":" + pad(s, 2) + "." + pad(milliseconds % 1000, 3);
  }

  // m:ss or h:mm:ss, the short form of the labels.
  function short(seconds) {
    const s = Math.floor(seconds);
    const h = Math.floor(s / 3600);
    return (h > 0 ? h + ":" + pad(Math.floor(s / 60) % 60, 2) : String(Math.floor(s / 60))) + ":" + pad(s % 60, 2);
  }

  function tickLabel(t, step) {
    const whole = Math.round(t * 10) / 10;
    const h = Math.floor(whole / 3600);
    const m = Math.floor(whole / 60) % 60;
    const s = step < 1 ? (whole % 60).toFixed(1).padStart(4, "0") : pad(Math.round(whole) % 60, 2);
    return (h > 0 ? h + ":" + pad(m, 2) : String(m)) + ":" + s;
  }

  // v with d decimals as C's printf writes it, so the page agrees with the tool's table: an exact
  // tie (the measured levels come in eighths of a dB) goes to the even digit, where toFixed would
  // round it away from zero.
  function fixed(v, d) {
    const a = Math.abs(v);
    const exact = a.toFixed(d + 25);
    const cut = exact.indexOf(".") + d + 1;
    let text = a.toFixed(d);
    if (/^50*$/.test(exact.slice(cut)) && Number(exact[cut - 1]) % 2 === 0) {
      text = exact.slice(0, d === 0 ? cut - 1 : cut);
    }
    return (v < 0 ? "-" : "") + text;
  }

  function level(v) {
    return typeof v === "number" && isFinite(v) ? fixed(v, 1) : "\u2013";
  }

  // ---- The envelope: quantised levels in base64 ----------------------------------------------

  function decode(text) {
    const raw = atob(text);
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }

  const env = data.envelope;
  const hiBase = decode(env.max);
  const loBase = env.min === null ? hiBase : decode(env.min);
  const bins = hiBase.length;
  const binSeconds = duration / bins;
  const dbOf = (q) => env.low_db + q * env.step_db;

  // ---- The chapters being corrected, and their history ---------------------------------------

  // Each: t0, t1, peak_db, title (undefined: none given), loudness (kept while it still holds).
  // A title that is only the default name ("Chapter 3") is none: it would go stale as chapters
  // are split and merged.
  let chapters = report.chapters.map((c) => {
    const out = Object.assign({}, c);
    if (out.title === "Chapter " + c.i) delete out.title;
    return out;
  });
  const undoStack = [];
  const redoStack = [];
  let selected = -1; // the chapter Merge joins with the next

  const copy = (list) => list.map((c) => Object.assign({}, c));
  const titleOf = (k) => (chapters[k].title ? chapters[k].title : "Chapter " + (k + 1));
  const roundMs = (t) => Math.round(t * 1000) / 1000;

  function remember() {
    typing = -1;
    undoStack.push({ chapters: copy(chapters), selected: selected });
    redoStack.length = 0;
  }

  function restore(from, to) {
    if (from.length === 0) return;
    to.push({ chapters: copy(chapters), selected: selected });
    const state = from.pop();
    chapters = state.chapters;
    selected = Math.min(state.selected, chapters.length - 1);
    changed();
  }

  // A chapter whose extent changed keeps its peak as an upper bound and loses its loudness; an
  // edge that did not move keeps the report's own number.
  function reshaped(c, t0, t1) {
    const out = Object.assign({}, c, { t0: t0 === c.t0 ? t0 : roundMs(t0), t1: t1 === c.t1 ? t1 : roundMs(t1) });
    out.dur = roundMs(out.t1 - out.t0);
    delete out.loudness;
    return out;
  }

  function chapterAt(t) {
    const k = firstEndingAfter(t);
    return k < chapters.length && chapters[k].t0 <= t ? k : -1;
  }

  // The first chapter whose end lies after t (chapters are in order and do not overlap).
  function firstEndingAfter(t) {
    let a = 0;
    let b = chapters.length;
    while (a < b) {
      const m = (a + b) >> 1;
      if (chapters[m].t1 <= t) a = m + 1;
      else b = m;
    }
    return a;
  }

  function split(t) {
    const k = chapterAt(t);
    if (k < 0 || t - chapters[k].t0 < MIN_CHAPTER || chapters[k].t1 - t < MIN_CHAPTER) return false;
    remember();
    const c = chapters[k];
    const second = reshaped(c, t, c.t1);
    delete second.title;
    chapters.splice(k, 1, reshaped(c, c.t0, t), second);
    selected = k + 1;
    changed();
    return true;
  }

  function mergeNext(k) {
    if (k < 0 || k + 1 >= chapters.length) return false;
    remember();
    const a = chapters[k];
    const b = chapters[k + 1];
    const merged = reshaped(a, a.t0, b.t1);
    merged.peak_db = Math.max(a.peak_db, b.peak_db);
    if (!a.title && b.title) merged.title = b.title;
    chapters.splice(k, 2, merged);
    selected = k;
    changed();
    return true;
  }

  // A run of typing in one title is one step to undo.
  let typing = -1;
  function rename(k, title) {
    if (k < 0 || k >= chapters.length || (chapters[k].title || "") === title) return;
    if (typing !== k) remember();
    typing = k;
    chapters[k] = Object.assign({}, chapters[k], { title: title });
    changed();
  }

  // The boundaries near x: a chapter's start, its end, or both where one chapter ends as the next
  // begins. Returns { k, side: "start" | "end" | "joint", t } for the nearest within HIT_PX.
  function boundaryNear(x) {
    const t = timeAtX(x);
    const k = firstEndingAfter(t - (HIT_PX * view.span) / plotWidth);
    let best = null;
    for (let j = Math.max(0, k - 1); j < Math.min(chapters.length, k + 2); j++) {
      for (const side of ["start", "end"]) {
        const bt = side === "start" ? chapters[j].t0 : chapters[j].t1;
        const d = Math.abs(xOf(bt) - x);
        if (d <= HIT_PX && (best === null || d < best.d)) best = { k: j, side: side, t: bt, d: d };
      }
    }
    if (best === null) return null;
    if (best.side === "end" && best.k + 1 < chapters.length && chapters[best.k + 1].t0 === best.t) best.side = "joint";
    if (best.side === "start" && best.k > 0 && chapters[best.k - 1].t1 === best.t) {
      best.k -= 1;
      best.side = "joint";
    }
    return best;
  }

  // Where a boundary may go: past neither neighbour, leaving each chapter MIN_CHAPTER long.
  function limits(b) {
    const c = chapters[b.k];
    if (b.side === "start") return [b.k > 0 ? chapters[b.k - 1].t1 : 0, c.t1 - MIN_CHAPTER];
    if (b.side === "end") return [c.t0 + MIN_CHAPTER, b.k + 1 < chapters.length ? chapters[b.k + 1].t0 : duration];
    return [c.t0 + MIN_CHAPTER, chapters[b.k + 1].t1 - MIN_CHAPTER];
  }

  // The quietest bin within SNAP_PX of t (nearest t among equals), as the time of its middle.
  function quietest(t, lo, hi) {
    const reach = Math.max((SNAP_PX * view.span) / plotWidth, binSeconds);
    const a = Math.max(0, Math.floor(Math.max(lo, t - reach) / binSeconds));
    const b = Math.min(bins - 1, Math.floor(Math.min(hi, t + reach) / binSeconds));
    let best = -1;
    for (let i = a; i <= b; i++) {
      const mid = (i + 0.5) * binSeconds;
      if (mid < lo || mid > hi) continue;
      if (best < 0 || hiBase[i] < hiBase[best] || (hiBase[i] === hiBase[best] && Math.abs(mid - t) < Math.abs((best + 0.5) * binSeconds - t))) best = i;
    }
    return best < 0 ? t : (best + 0.5) * binSeconds;
  }

  // Moves a boundary to t (the chapters as the drag began in base), snapped unless free.
  function moveBoundary(base, b, t, free) {
    chapters = base;
    const [lo, hi] = limits(b);
    let to = free ? t : quietest(t, lo, hi);
    to = roundMs(Math.min(hi, Math.max(lo, to)));
    chapters = copy(base);
    const c = chapters[b.k];
    if (b.side === "start") chapters[b.k] = reshaped(c, to, c.t1);
    else chapters[b.k] = reshaped(c, c.t0, to);
    if (b.side === "joint") chapters[b.k + 1] = reshaped(chapters[b.k + 1], to, chapters[b.k + 1].t1);
    // Back where it began, the chapter is as it was, loudness and all.
    if (to === b.t) chapters = copy(base);
    return to;
  }

  // ---- The view ------------------------------------------------------------------------------

  const view = { t0: 0, span: duration };
  const plot = document.getElementById("plot");
  const canvas = document.getElementById("levels");
  const labelBox = document.getElementById("labels");
  const playhead = document.getElementById("playhead");
  const rangeText = document.getElementById("view-range");

  const lowest = data.floor_db === null ? data.threshold_db : Math.min(data.floor_db, data.threshold_db);
  const bottomDb = Math.min(-60, Math.max(-120, Math.floor((lowest - 12) / 10) * 10));

  function setView(t0, span) {
    view.span = Math.min(duration, Math.max(MIN_SPAN, span));
    view.t0 = Math.min(duration - view.span, Math.max(0, t0));
    draw();
  }

  function zoomAt(factor, anchor) {
    const span = Math.min(duration, Math.max(MIN_SPAN, view.span * factor));
    setView(anchor - ((anchor - view.t0) * span) / view.span, span);
  }

  // The plot's width as the last draw measured it: reading it again after the labels have moved
  // would lay the page out once per label.
  let plotWidth = plot.clientWidth;

  function timeAtX(x) {
    return view.t0 + (x / plotWidth) * view.span;
  }

  function xOf(t) {
    return ((t - view.t0) / view.span) * plotWidth;
  }

  // ---- Drawing -------------------------------------------------------------------------------

  function niceStep(seconds) {
    const steps = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200];
    for (const s of steps) if (s >= seconds) return s;
    return Math.ceil(seconds / 3600) * 3600;
  }

  const counts = new Uint32Array(256);
  const timings = { load: 0, draw: 0 };

  function draw() {
    const begun = performance.now();
    const dpr = window.devicePixelRatio || 1;
    const cssW = plot.clientWidth;
    const cssH = plot.clientHeight;
    plotWidth = cssW;
    const w = Math.max(1, Math.round(cssW * dpr));
    const h = Math.max(1, Math.round(cssH * dpr));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    const g = canvas.getContext("2d");
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, cssW, cssH);
    const top = STRIP;
    const plotH = cssH - STRIP - AXIS;
    const yOf = (db) => top + (Math.min(0, Math.max(bottomDb, db)) / bottomDb) * plotH;
    const t1 = view.t0 + view.span;
    const first = firstEndingAfter(view.t0);
    let last = first;
    while (last < chapters.length && chapters[last].t0 < t1) last++;

    // Pauses (between the chapters) grey, chapters tinted; the bars in the strip.
    g.fillStyle = "#e4e6ea";
    g.fillRect(0, top, cssW, plotH);
    for (let k = first; k < last; k++) {
      const c = chapters[k];
      const x0 = Math.max(-1, xOf(c.t0));
      const x1 = Math.min(cssW + 1, xOf(c.t1));
      g.fillStyle = k === selected ? "#dbe6f4" : "#f1f5fb";
      g.fillRect(x0, top, x1 - x0, plotH);
      g.fillStyle = k === selected ? "#1d4e89" : "#2f6fb8";
      g.fillRect(x0, STRIP - BAR, Math.max(1, x1 - x0 - (x1 - x0 > 3 ? 1 : 0)), BAR);
    }

    // Level grid every 20 dB.
    g.strokeStyle = "#d0d4da";
    g.lineWidth = 1;
    for (let db = 0; db >= bottomDb; db -= 20) {
      const y = Math.round(yOf(db)) + 0.5;
      g.beginPath();
      g.moveTo(0, y);
      g.lineTo(cssW, y);
      g.stroke();
    }

    // The envelope, one column a device pixel, standing on the noise floor: a light fill up to
    // the loudest level in the column, a darker one up to the upper quartile of its levels and the
    // darkest up to their median. Over a long span a column holds hundreds of frames, and the
    // loudest alone would fill the plot wherever anyone speaks; the quartile still drops in each
    // pause and follows loud and quiet passages, the median shows how dense the speech is.
    g.setTransform(1, 0, 0, 1, 0, 0);
    const floorY = Math.round(yOf(data.floor_db === null ? bottomDb : data.floor_db) * dpr);
    const perPixel = view.span / w;
    const fill = (x, q, colour) => {
      const y = Math.round(yOf(dbOf(q)) * dpr);
      g.fillStyle = colour;
      if (y < floorY) g.fillRect(x, y, 1, floorY - y);
    };
    for (let x = 0; x < w; x++) {
      const ta = view.t0 + x * perPixel;
      const a = Math.max(0, Math.floor(ta / binSeconds));
      const b = Math.min(bins, Math.max(a + 1, Math.ceil((ta + perPixel) / binSeconds)));
      if (a >= bins) break;
      let hi = 0;
      let q50 = 0;
      let q75 = 0;
      if (b - a <= 2) {
        hi = Math.max(hiBase[a], hiBase[b - 1]);
        q50 = q75 = (hiBase[a] + hiBase[b - 1]) / 2;
      } else {
        for (let i = a; i < b; i++) if (hiBase[i] > hi) hi = hiBase[i];
        // The quantiles over this column and its neighbours, so that they do not flicker from
        // one column to the next.
        const a3 = Math.max(0, 2 * a - b);
        const b3 = Math.min(bins, 2 * b - a);
        counts.fill(0, 0, 241);
        for (let i = a3; i < b3; i++) counts[hiBase[i]]++;
        const n = b3 - a3;
        let seen = 0;
        let v = 0;
        while (v < 240 && seen + counts[v] <= n * 0.5) seen += counts[v++];
        q50 = v;
        while (v < 240 && seen + counts[v] <= n * 0.75) seen += counts[v++];
        q75 = Math.min(v, hi);
      }
      fill(x, hi, "#cdd2d9");
      fill(x, q75, "#8d96a3");
      fill(x, q50, "#3a414c");
    }
    g.setTransform(dpr, 0, 0, dpr, 0, 0);

    // Boundaries wide enough apart to grab are drawn as lines.
    if ((last - first) * 40 < cssW) {
      g.fillStyle = "#2f6fb8";
      for (let k = first; k < last; k++) {
        for (const t of [chapters[k].t0, chapters[k].t1]) {
          const x = Math.round(xOf(t));
          if (x >= 0 && x <= cssW) g.fillRect(x - 0.5, top, 1, plotH);
        }
      }
    }

    // Level labels, on a light ground; the top one says which level is drawn.
    g.font = "10px 'DejaVu Sans', sans-serif";
    g.textBaseline = "middle";
    for (let db = 0; db >= bottomDb; db -= 20) {
      const y = Math.round(yOf(db)) + (db === 0 ? 8 : -7);
      const text = db !== 0 ? String(db) : data.band ? "0 dBFS, level above 200 Hz" : "0 dBFS";
      const width = g.measureText(text).width;
      g.fillStyle = "rgba(255, 255, 255, 0.88)";
      g.fillRect(2, y - 6, width + 6, 12);
      g.fillStyle = "#4b515b";
      g.fillText(text, 5, y);
    }

    // The threshold and the noise floor.
    const line = (db, colour, label) => {
      const y = Math.round(yOf(db)) + 0.5;
      g.strokeStyle = colour;
      g.lineWidth = 1.5;
      g.setLineDash([6, 3]);
      g.beginPath();
      g.moveTo(0, y);
      g.lineTo(cssW, y);
      g.stroke();
      g.setLineDash([]);
      const text = label + " " + fixed(db, 1) + " dBFS";
      const width = g.measureText(text).width;
      g.fillStyle = "rgba(255, 255, 255, 0.9)";
      g.fillRect(cssW - 12 - width, y - 15, width + 8, 13);
      g.fillStyle = colour;
      g.textAlign = "right";
      g.fillText(text, cssW - 8, y - 8);
      g.textAlign = "left";
    };
    line(data.threshold_db, "#c0392b", "threshold");
    if (data.floor_db !== null) line(data.floor_db, "#1e8449", "noise floor");

    // The time axis.
    const step = niceStep((view.span * 90) / cssW);
    g.fillStyle = "#5d636e";
    g.strokeStyle = "#9aa0a9";
    g.lineWidth = 1;
    g.textAlign = "center";
    for (let t = Math.ceil(view.t0 / step) * step; t <= t1 + 1e-9; t += step) {
      const x = Math.round(xOf(t)) + 0.5;
      g.beginPath();
      g.moveTo(x, cssH - AXIS);
      g.lineTo(x, cssH - AXIS + 5);
      g.stroke();
      g.fillText(tickLabel(t, step), Math.min(cssW - 24, Math.max(24, x)), cssH - AXIS / 2 + 2);
    }
    g.textAlign = "left";

    placeLabels(first, last);
    placePlayhead();
    rangeText.textContent = clock(ms(view.t0)) + " \u2013 " + clock(ms(t1));
    timings.draw = performance.now() - begun;
  }

  // ---- Labels: a number (and the start and title where there is room) for each band ----------

  // Which chapters are labelled depends on the zoom alone, so panning never reshuffles them:
  // chapters of higher rank (numbers divisible by larger steps) claim their place first, and a
  // place is 2 label widths from its neighbours, room for one label stuck to the left edge.
  const measure = canvas.getContext("2d");
  const widths = new Map();
  function textWidth(text, bold) {
    const key = (bold ? "b" : "") + text;
    let v = widths.get(key);
    if (v === undefined) {
      measure.font = (bold ? "bold " : "") + "11px 'DejaVu Sans', sans-serif";
      v = measure.measureText(text).width;
      widths.set(key, v);
    }
    return v;
  }
  const PAD = 11; // a label's border, padding and a pixel to spare for the text's rounding
  const GAP = 4; // the least space between labels
  const numberWidth = () => Math.ceil(textWidth(String(chapters.length).replace(/\d/g, "8"), true)) + PAD;
  const RANKS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000];
  let chosen = { key: "", list: [] };

  function choose() {
    const key = view.span + "/" + plotWidth + "/" + chapters.length + "/" + version;
    if (chosen.key === key) return chosen.list;
    const pps = plotWidth / view.span;
    const room = 2 * (numberWidth() + GAP);
    // The first chapter ranks above all, so the start is always labelled.
    const rank = (i) => {
      if (i === 1) return RANKS.length;
      let r = 0;
      while (r + 1 < RANKS.length && i % RANKS[r + 1] === 0) r++;
      return r;
    };
    const order = chapters.map((c, k) => k);
    order.sort((a, b) => rank(b + 1) - rank(a + 1) || a - b);
    const taken = [];
    const isFree = (x) => {
      let a = 0;
      let b = taken.length;
      while (a < b) {
        const m = (a + b) >> 1;
        if (taken[m] < x) a = m + 1;
        else b = m;
      }
      return (a === 0 || x - taken[a - 1] >= room) && (a === taken.length || taken[a] - x >= room);
    };
    const put = (x) => {
      let a = 0;
      while (a < taken.length && taken[a] < x) a++;
      taken.splice(a, 0, x);
    };
    const list = [];
    for (const k of order) {
      const x = chapters[k].t0 * pps;
      if (isFree(x)) {
        put(x);
        list.push(k);
      }
    }
    list.sort((a, b) => a - b);
    chosen = { key: key, list: list };
    return list;
  }

  let version = 0; // bumped by every change to the chapters
  const labelPool = [];

  function placeLabels(first, last) {
    const list = choose();
    const wN = numberWidth();
    // The labelled chapters on screen, and the one under the left edge, stuck there.
    let a = 0;
    while (a < list.length && list[a] < first) a++;
    const shown = [];
    if (first < last && list[a] !== first && (a === 0 || list[a - 1] !== first)) {
      // An unlabelled chapter under the edge shows its number while there is room before the next.
      const nextX = a < list.length ? xOf(chapters[list[a]].t0) : Infinity;
      if (xOf(chapters[first].t0) < 0 && nextX >= wN + GAP) shown.push(first);
    }
    if (a > 0 && list[a - 1] < first) a--; // a labelled chapter partly before the view
    for (let j = a; j < list.length && list[j] < last; j++) {
      if (chapters[list[j]].t1 > view.t0) shown.push(list[j]);
    }
    if (shown.length > 1 && shown[0] === shown[1]) shown.shift();
    const xs = shown.map((k) => Math.max(0, xOf(chapters[k].t0)));
    for (let j = 1; j < xs.length; j++) xs[j] = Math.max(xs[j], xs[j - 1] + wN + GAP);
    if (xs.length > 0 && xs[xs.length - 1] + wN > plotWidth) {
      xs[xs.length - 1] = plotWidth - wN;
      for (let j = xs.length - 2; j >= 0; j--) xs[j] = Math.min(xs[j], xs[j + 1] - wN - GAP);
    }
    while (labelPool.length < shown.length) {
      const el = document.createElement("div");
      el.className = "label";
      el.appendChild(document.createElement("b"));
      el.appendChild(document.createElement("span"));
      labelBox.appendChild(el);
      labelPool.push(el);
    }
    for (let j = 0; j < labelPool.length; j++) {
      const el = labelPool[j];
      if (j >= shown.length) {
        if (!el.hidden) el.hidden = true;
        continue;
      }
      const k = shown[j];
      const c = chapters[k];
      const limit = (j + 1 < xs.length ? xs[j + 1] - GAP : plotWidth) - xs[j];
      const number = String(k + 1);
      const start = short(c.t0);
      const title = c.title ? " " + c.title : "";
      let more = "";
      const numW = textWidth(number, true) + PAD;
      if (numW + textWidth(" " + start + title, false) <= limit) more = " " + start + title;
      else if (numW + textWidth(" " + start, false) <= limit) more = " " + start;
      el.hidden = false;
      el.dataset.i = number;
      el.className = k === selected ? "label selected" : "label";
      el.style.left = xs[j] + "px";
      el.style.minWidth = wN + "px";
      el.firstChild.textContent = number;
      el.lastChild.textContent = more;
      el.title = titleOf(k) + ": " + clock(ms(c.t0)) + " \u2013 " + clock(ms(c.t1));
    }
  }

  // ---- The table -----------------------------------------------------------------------------

  const hasLoudness = report.loudness !== undefined;
  // Columns: heading, cell text, class (the narrower screens leave the "extra" ones out).
  const columns = [
    ["#", (c, k) => String(k + 1), "num"],
    ["start", (c) => clock(ms(c.t0)), "time"],
    ["end", (c) => clock(ms(c.t1)), "time end"],
    ["length", (c) => clock(Math.max(0, ms(c.t1) - ms(c.t0))), "time"],
    ["level dBFS", (c) => level(c.peak_db), "level"],
  ];
  if (hasLoudness) {
    const loud = (key) => (c) => level(c.loudness ? c.loudness[key] : null);
    columns.push(
      ["RMS dBFS", loud("rms_db"), "level extra"],
      ["integrated LUFS", loud("integrated_lufs"), "level"],
      ["range LU", loud("range_lu"), "level extra"],
      ["true peak dBTP", loud("true_peak_dbtp"), "level"],
      ["sample peak dBFS", loud("sample_peak_db"), "level extra"]
    );
  }
  const head = document.createElement("tr");
  for (const [name, , cls] of columns.concat([["title", null, "title"]])) {
    const th = document.createElement("th");
    th.textContent = name;
    th.className = cls;
    head.appendChild(th);
  }
  document.querySelector("#chapters thead").appendChild(head);
  const tbody = document.querySelector("#chapters tbody");
  let rows = [];

  function fillRow(tr, k) {
    const c = chapters[k];
    tr.dataset.i = k + 1;
    tr.className = (audio !== null ? "playable" : "") + (k === selected ? " selected" : "");
    columns.forEach(([, cell], j) => {
      const text = cell(c, k);
      if (tr.cells[j].textContent !== text) tr.cells[j].textContent = text;
    });
    const input = tr.cells[columns.length].firstChild;
    if (document.activeElement !== input) input.value = c.title || "";
    input.placeholder = "Chapter " + (k + 1);
  }

  function renderTable() {
    while (rows.length < chapters.length) {
      const tr = document.createElement("tr");
      for (const [, , cls] of columns) {
        const td = document.createElement("td");
        td.className = cls;
        tr.appendChild(td);
      }
      const td = document.createElement("td");
      td.className = "title";
      const input = document.createElement("input");
      input.type = "text";
      input.setAttribute("aria-label", "title");
      td.appendChild(input);
      tr.appendChild(td);
      tbody.appendChild(tr);
      rows.push(tr);
    }
    while (rows.length > chapters.length) rows.pop().remove();
    rows.forEach((tr, k) => fillRow(tr, k));
  }

  tbody.addEventListener("click", (e) => {
    const tr = e.target.closest("tr");
    if (tr === null) return;
    const k = Number(tr.dataset.i) - 1;
    if (e.target.tagName === "INPUT") {
      select(k, false);
      return;
    }
    select(k, true);
    play(k);
  });
  tbody.addEventListener("input", (e) => {
    if (e.target.tagName !== "INPUT") return;
    const k = Number(e.target.closest("tr").dataset.i) - 1;
    rename(k, e.target.value);
  });
  tbody.addEventListener("focusin", (e) => {
    if (e.target.tagName === "INPUT") typing = -1;
  });
  tbody.addEventListener("keydown", (e) => {
    if (e.target.tagName === "INPUT" && (e.key === "Enter" || e.key === "Escape")) e.target.blur();
  });

  // ---- The summary line ----------------------------------------------------------------------

  function summarise() {
    const n = chapters.length;
    const parts = [clock(ms(report.duration_s)), n + (n === 1 ? " chapter" : " chapters")];
    parts.push("silence removed " + clock(ms(report.silences_removed_s)));
    parts.push("threshold " + level(data.threshold_db) + " dBFS");
    if (data.floor_db !== null) parts.push("noise floor " + level(data.floor_db) + " dBFS");
    if (hasLoudness) {
      const l = report.loudness;
      parts.push(
        "integrated " + level(l.integrated_lufs) + " LUFS, range " + level(l.range_lu) + " LU, true peak " +
          level(l.true_peak_dbtp) + " dBTP, RMS " + level(l.rms_db) + " dBFS"
      );
    }
    document.getElementById("summary").textContent = parts.join(" \u00b7 ");
  }
  if (data.floor_db === null) document.querySelector(".key.floor").hidden = true;

  // ---- The player and the playhead -----------------------------------------------------------

  let audio = null;
  let stopAt = null;
  let cursor = null; // the playhead's time: where playing starts and a split falls
  if (data.audio !== null) {
    audio = document.createElement("audio");
    audio.id = "player";
    audio.controls = true;
    audio.preload = "metadata";
    audio.src = data.audio;
    document.getElementById("player-box").appendChild(audio);
    audio.addEventListener("timeupdate", follow);
    audio.addEventListener("play", () => requestAnimationFrame(tick));
    audio.addEventListener("seeked", follow);
  } else {
    document.getElementById("play-hint").hidden = true;
  }

  function follow() {
    if (audio === null) return;
    if (stopAt !== null && audio.currentTime >= stopAt) {
      audio.pause();
      stopAt = null;
    }
    if (!audio.paused || cursor === null || Math.abs(cursor - audio.currentTime) > 0.01) {
      cursor = audio.currentTime;
      // Playing past the view turns the page.
      if (!audio.paused && (cursor > view.t0 + view.span || cursor < view.t0)) setView(cursor - view.span * 0.05, view.span);
    }
    placePlayhead();
    updateButtons();
  }

  function tick() {
    if (audio === null || audio.paused) return;
    follow();
    requestAnimationFrame(tick);
  }

  function placePlayhead() {
    if (cursor === null) {
      playhead.hidden = true;
      return;
    }
    const x = xOf(cursor);
    playhead.hidden = x < 0 || x > plotWidth;
    playhead.style.transform = "translateX(" + (x - 1) + "px)";
  }

  function setCursor(t) {
    cursor = Math.min(duration, Math.max(0, t));
    if (audio !== null) audio.currentTime = cursor;
    placePlayhead();
    updateButtons();
  }

  function togglePlay() {
    if (audio === null) return;
    if (!audio.paused) {
      audio.pause();
      return;
    }
    stopAt = null;
    if (cursor !== null && Math.abs(audio.currentTime - cursor) > 0.01) audio.currentTime = cursor;
    const p = audio.play();
    if (p !== undefined) p.catch(() => {});
  }

  // Plays chapter k from its start to its end.
  function play(k) {
    if (audio === null) return;
    const c = chapters[k];
    setCursor(c.t0);
    stopAt = c.t1;
    const p = audio.play();
    if (p !== undefined) p.catch(() => {});
  }

  // Selects chapter k, bringing it into view.
  function select(k, reveal) {
    if (k < 0 || k >= chapters.length) return;
    selected = k;
    const c = chapters[k];
    if (reveal && (c.t0 < view.t0 || c.t0 > view.t0 + view.span)) setView(c.t0 - view.span / 10, view.span);
    else draw();
    rows.forEach((tr, j) => tr.classList.toggle("selected", j === k));
    updateButtons();
  }

  // ---- Edits -------------------------------------------------------------------------------

  const buttons = {
    split: document.getElementById("split"),
    merge: document.getElementById("merge"),
    undo: document.getElementById("undo"),
    redo: document.getElementById("redo"),
  };

  function updateButtons() {
    const k = cursor === null ? -1 : chapterAt(cursor);
    buttons.split.disabled = !(k >= 0 && cursor - chapters[k].t0 >= MIN_CHAPTER && chapters[k].t1 - cursor >= MIN_CHAPTER);
    buttons.merge.disabled = !(selected >= 0 && selected + 1 < chapters.length);
    buttons.undo.disabled = undoStack.length === 0;
    buttons.redo.disabled = redoStack.length === 0;
  }

  // Every change to the chapters shows at once in the bands, the labels and the table.
  function changed() {
    version++;
    draw();
    renderTable();
    summarise();
    updateButtons();
  }

  buttons.split.addEventListener("click", () => cursor !== null && split(cursor));
  buttons.merge.addEventListener("click", () => mergeNext(selected));
  buttons.undo.addEventListener("click", () => restore(undoStack, redoStack));
  buttons.redo.addEventListener("click", () => restore(redoStack, undoStack));
  document.getElementById("save").addEventListener("click", save);

  // The chapters file: the report as the page has it, each chapter with its title, and marked as
  // edited, for split and mark to read back.
  function chaptersFile() {
    const out = {};
    for (const key of Object.keys(report)) if (key !== "chapters") out[key] = report[key];
    out.chapters = chapters.map((c, k) => {
      const o = { i: k + 1, t0: c.t0, t1: c.t1, dur: c.dur !== undefined ? c.dur : c.t1 - c.t0, peak_db: c.peak_db };
      if (c.loudness !== undefined) o.loudness = c.loudness;
      o.title = titleOf(k);
      return o;
    });
    out.edited = true;
    return JSON.stringify(out, null, 1) + "\n";
  }

  function save() {
    const name = data.audio === null && data.file === "standard input" ? "chapters" : data.file.replace(/\.[^./\\]*$/, "");
    const url = URL.createObjectURL(new Blob([chaptersFile()], { type: "application/json" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = name + ".chapters.json";
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  // ---- Pointer: pan, zoom, grab a boundary, place the playhead -------------------------------

  plot.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      const x = e.clientX - plot.getBoundingClientRect().left;
      if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
        setView(view.t0 + (e.deltaX / plotWidth) * view.span, view.span);
      } else {
        // A trackpad's pinch arrives as a wheel with ctrlKey, in smaller steps.
        zoomAt(Math.exp(e.deltaY * (e.ctrlKey ? 0.01 : 0.002)), timeAtX(x));
      }
    },
    { passive: false }
  );

  const pointers = new Map();
  let drag = null;
  const localX = (e) => e.clientX - plot.getBoundingClientRect().left;
  plot.addEventListener("pointerdown", (e) => {
    plot.setPointerCapture(e.pointerId);
    pointers.set(e.pointerId, e.clientX);
    if (pointers.size !== 1) {
      if (drag !== null && drag.edge !== undefined) {
        chapters = drag.base;
        changed();
      }
      drag = null;
      return;
    }
    const edge = boundaryNear(localX(e));
    if (edge !== null) {
      drag = { x: e.clientX, edge: edge, base: copy(chapters), moved: false };
      plot.classList.add("resizing");
    } else {
      drag = { x: e.clientX, t0: view.t0, moved: false };
      plot.classList.add("dragging");
    }
  });
  plot.addEventListener("pointermove", (e) => {
    if (!pointers.has(e.pointerId)) {
      plot.classList.toggle("over-edge", e.pointerType === "mouse" && boundaryNear(localX(e)) !== null);
      return;
    }
    const before = [...pointers.values()];
    pointers.set(e.pointerId, e.clientX);
    if (pointers.size === 2) {
      const after = [...pointers.values()];
      const d0 = Math.abs(before[0] - before[1]);
      const d1 = Math.abs(after[0] - after[1]);
      const mid = (after[0] + after[1]) / 2 - plot.getBoundingClientRect().left;
      if (d0 > 10 && d1 > 10) zoomAt(d0 / d1, timeAtX(mid));
      return;
    }
    if (drag === null) return;
    const dx = e.clientX - drag.x;
    if (Math.abs(dx) > 2) drag.moved = true;
    if (!drag.moved) return;
    if (drag.edge !== undefined) {
      moveBoundary(drag.base, drag.edge, timeAtX(localX(e)), e.altKey);
      version++;
      draw();
      renderTable();
    } else {
      setView(drag.t0 - (dx / plotWidth) * view.span, view.span);
    }
  });
  const release = (e) => {
    if (!pointers.delete(e.pointerId)) return;
    plot.classList.remove("dragging", "resizing");
    const d = drag;
    drag = null;
    if (d === null) return;
    if (d.edge !== undefined && d.moved) {
      const moved = chapters;
      chapters = d.base;
      const same = moved.every((c, k) => c.t0 === d.base[k].t0 && c.t1 === d.base[k].t1);
      if (!same) {
        remember();
        chapters = moved;
      }
      changed();
      return;
    }
    if (e.type === "pointerup" && !d.moved) {
      const t = timeAtX(localX(e));
      const k = chapterAt(t);
      setCursor(t);
      if (k >= 0) select(k, false);
    }
  };
  plot.addEventListener("pointerup", release);
  plot.addEventListener("pointercancel", release);

  // ---- Buttons and keys ----------------------------------------------------------------------

  const anchor = () => (cursor !== null && cursor >= view.t0 && cursor <= view.t0 + view.span ? cursor : view.t0 + view.span / 2);
  document.getElementById("zoom-in").addEventListener("click", () => zoomAt(0.5, anchor()));
  document.getElementById("zoom-out").addEventListener("click", () => zoomAt(2, anchor()));
  document.getElementById("zoom-all").addEventListener("click", () => setView(0, duration));

  function step(by) {
    if (chapters.length === 0) return;
    let k = selected;
    if (cursor !== null) {
      // From the playhead: the chapter it is in (or the next), then on by one.
      const at = firstEndingAfter(cursor);
      k = by < 0 ? (at < chapters.length && chapters[at].t0 < cursor - 0.05 ? at : at - 1) : at < chapters.length && chapters[at].t0 > cursor + 0.05 ? at : at + 1;
    } else {
      k += by;
    }
    k = Math.min(chapters.length - 1, Math.max(0, k));
    select(k, true);
    setCursor(chapters[k].t0);
  }

  document.addEventListener("keydown", (e) => {
    const t = e.target;
    if (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable) return;
    const mod = e.ctrlKey || e.metaKey;
    let done = true;
    if (mod && (e.key === "z" || e.key === "Z")) restore(e.shiftKey ? redoStack : undoStack, e.shiftKey ? undoStack : redoStack);
    else if (mod && (e.key === "y" || e.key === "Y")) restore(redoStack, undoStack);
    else if (mod || e.altKey) done = false;
    else if (e.key === " " && t.tagName !== "BUTTON" && t.tagName !== "AUDIO") togglePlay();
    else if (e.key === "+" || e.key === "=") zoomAt(0.5, anchor());
    else if (e.key === "-" || e.key === "_") zoomAt(2, anchor());
    else if (e.key === "0") setView(0, duration);
    else if (e.key === "ArrowLeft" && e.shiftKey) setView(view.t0 - view.span / 4, view.span);
    else if (e.key === "ArrowRight" && e.shiftKey) setView(view.t0 + view.span / 4, view.span);
    else if (e.key === "ArrowLeft") step(-1);
    else if (e.key === "ArrowRight") step(1);
    else if (e.key === "s" && cursor !== null) split(cursor);
    else if (e.key === "m") mergeNext(selected);
    else done = false;
    if (done) e.preventDefault();
  });

  let resizing = 0;
  window.addEventListener("resize", () => {
    cancelAnimationFrame(resizing);
    resizing = requestAnimationFrame(draw);
  });

  summarise();
  renderTable();
  draw();
  updateButtons();
  timings.load = performance.now() - started;

  // What a script (or a test) may read and drive.
  window.hushcut = {
    view: () => ({ t0: view.t0, t1: view.t0 + view.span }),
    setView: setView,
    zoomAt: zoomAt,
    play: play,
    setCursor: setCursor,
    select: select,
    chapters: () => copy(chapters),
    chaptersFile: chaptersFile,
    points: bins,
    timings: timings,
  };
})();
