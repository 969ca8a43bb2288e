// The report page: draws the level envelope of the recording on a canvas (only the visible span,
// from a min/max pyramid), the chapters as bands over it, the chapter table and the player.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("hushcut-data").textContent);
  const report = data.report;
  const chapters = report.chapters;
  const duration = report.duration_s > 0 ? report.duration_s : 1;
  const STRIP = 26; // the band labels above the plot, CSS pixels
  const AXIS = 24; // the time axis below it
  const MIN_SPAN = Math.min(duration, 2); // seconds: the deepest zoom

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

  // ---- The envelope: quantised levels in base64, and a min/max pyramid over them -------------

  function decode(text) {
    const raw = atob(text);
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }

  const env = data.envelope;
  const hiBase = decode(env.max);
  const loBase = env.min === null ? hiBase : decode(env.min);
  const binSeconds = duration / hiBase.length;
  const dbOf = (q) => env.low_db + q * env.step_db;

  // Level k halves level k-1, each entry the min and max of the two below it.
  const pyramid = [{ hi: hiBase, lo: loBase }];
  while (pyramid[pyramid.length - 1].hi.length > 1) {
    const below = pyramid[pyramid.length - 1];
    const n = Math.ceil(below.hi.length / 2);
    const hi = new Uint8Array(n);
    const lo = new Uint8Array(n);
    for (let i = 0; i < n; i++) {
      const a = 2 * i;
      const b = Math.min(a + 1, below.hi.length - 1);
      hi[i] = Math.max(below.hi[a], below.hi[b]);
      lo[i] = Math.min(below.lo[a], below.lo[b]);
    }
    pyramid.push({ hi: hi, lo: lo });
  }

  // The lowest and highest quantised level over bins a .. b-1 (b > a), from the level of the
  // pyramid where that span is a few entries.
  function range(a, b) {
    let k = Math.min(pyramid.length - 1, Math.max(0, Math.floor(Math.log2(b - a)) - 1));
    const lvl = pyramid[k];
    let hi = 0;
    let lo = 255;
    for (let i = a >> k; i <= (b - 1) >> k; i++) {
      if (lvl.hi[i] > hi) hi = lvl.hi[i];
      if (lvl.lo[i] < lo) lo = lvl.lo[i];
    }
    return [lo, hi];
  }

  // ---- The view ------------------------------------------------------------------------------

  const view = { t0: 0, span: duration };
  const plot = document.getElementById("plot");
  const canvas = document.getElementById("levels");
  const bandBox = document.getElementById("bands");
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

  function timeAtX(x) {
    return view.t0 + (x / plot.clientWidth) * view.span;
  }

  // The plot's width as the last draw measured it: reading it again after the bands have moved
  // would lay the page out once per band.
  let plotWidth = plot.clientWidth;

  function xOf(t) {
    return ((t - view.t0) / view.span) * plotWidth;
  }

  // ---- Drawing -------------------------------------------------------------------------------

  function niceStep(seconds) {
    const steps = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200];
    for (const s of steps) if (s >= seconds) return s;
    return Math.ceil(seconds / 3600) * 3600;
  }

  function draw() {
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

    // Pauses: the gaps between chapters.
    g.fillStyle = "#e1e3e7";
    let from = 0;
    const pause = (a, b) => {
      if (b > view.t0 && a < t1 && b > a) g.fillRect(xOf(a), top, xOf(b) - xOf(a), plotH);
    };
    for (const c of chapters) {
      pause(from, c.t0);
      from = Math.max(from, c.t1);
    }
    pause(from, duration);

    // Level grid every 20 dB.
    g.strokeStyle = "#d8dbe0";
    g.fillStyle = "#5d636e";
    g.lineWidth = 1;
    g.font = "10px 'DejaVu Sans', sans-serif";
    g.textBaseline = "middle";
    for (let db = 0; db >= bottomDb; db -= 20) {
      const y = Math.round(yOf(db)) + 0.5;
      g.beginPath();
      g.moveTo(0, y);
      g.lineTo(cssW, y);
      g.stroke();
    }

    // The envelope, one column a device pixel: the span of levels dark, a light fill below.
    g.setTransform(1, 0, 0, 1, 0, 0);
    const floorY = Math.round(yOf(bottomDb) * dpr);
    const perPixel = view.span / w;
    for (let x = 0; x < w; x++) {
      const ta = view.t0 + x * perPixel;
      const a = Math.max(0, Math.floor(ta / binSeconds));
      const b = Math.min(hiBase.length, Math.max(a + 1, Math.ceil((ta + perPixel) / binSeconds)));
      if (a >= hiBase.length) break;
      const [lo, hi] = range(a, b);
      const yTop = Math.round(yOf(dbOf(hi)) * dpr);
      const yBottom = Math.round(yOf(dbOf(lo)) * dpr);
      g.fillStyle = "#b9c0ca";
      g.fillRect(x, yBottom, 1, floorY - yBottom);
      g.fillStyle = "#30343b";
      g.fillRect(x, yTop, 1, Math.max(Math.round(dpr), yBottom - yTop));
    }
    g.setTransform(dpr, 0, 0, dpr, 0, 0);

    // Level labels over the envelope, on a light ground.
    for (let db = 0; db >= bottomDb; db -= 20) {
      const y = Math.round(yOf(db)) + (db === 0 ? 8 : -7);
      g.fillStyle = "rgba(255, 255, 255, 0.8)";
      g.fillRect(2, y - 6, 42, 12);
      g.fillStyle = "#5d636e";
      g.fillText(db + " dB", 4, y);
    }

    // The threshold and the noise floor.
    const line = (db, colour, label) => {
      const y = Math.round(yOf(db)) + 0.5;
      g.strokeStyle = colour;
      g.fillStyle = colour;
      g.lineWidth = 1.5;
      g.setLineDash([6, 3]);
      g.beginPath();
      g.moveTo(0, y);
      g.lineTo(cssW, y);
      g.stroke();
      g.setLineDash([]);
      const text = label + " " + fixed(db, 1) + " dBFS";
      const width = g.measureText(text).width;
      g.fillStyle = "rgba(255, 255, 255, 0.8)";
      g.fillRect(cssW - 10 - width, y - 14, width + 8, 12);
      g.fillStyle = colour;
      g.textAlign = "right";
      g.fillText(text, cssW - 6, y - 8);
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
      g.fillText(tickLabel(t, step), Math.min(cssW - 20, Math.max(20, x)), cssH - AXIS / 2 + 2);
    }
    g.textAlign = "left";

    placeBands();
    placePlayhead();
    rangeText.textContent = clock(ms(view.t0)) + " \u2013 " + clock(ms(t1)) + "  (" + clock(ms(view.span)) + ")";
  }

  // ---- Chapters: bands over the plot and rows of the table -----------------------------------

  const bands = chapters.map((c) => {
    const band = document.createElement("div");
    band.className = "band";
    band.dataset.i = c.i;
    band.dataset.t0 = clock(ms(c.t0));
    band.dataset.t1 = clock(ms(Math.max(c.t0, c.t1)));
    const label = document.createElement("div");
    label.className = "label";
    const number = document.createElement("b");
    number.textContent = c.i;
    label.appendChild(number);
    label.appendChild(document.createTextNode(band.dataset.t0 + " \u2013 " + band.dataset.t1));
    band.appendChild(label);
    // A titled report names each chapter; the title shows beside its number where it fits.
    const name = c.title !== undefined ? c.title : "Chapter " + c.i;
    if (c.title !== undefined) label.appendChild(document.createTextNode(" " + c.title));
    band.title = name + ": " + band.dataset.t0 + " \u2013 " + band.dataset.t1;
    bandBox.appendChild(band);
    return band;
  });

  function placeBands() {
    const t1 = view.t0 + view.span;
    chapters.forEach((c, k) => {
      const band = bands[k];
      if (c.t1 <= view.t0 || c.t0 >= t1) {
        band.style.display = "none";
        return;
      }
      const x0 = xOf(c.t0);
      band.style.display = "";
      band.style.left = x0 + "px";
      band.style.width = Math.max(1, xOf(c.t1) - x0) + "px";
    });
  }

  const hasLoudness = report.loudness !== undefined;
  const columns = [
    ["#", (c) => String(c.i)],
    ["start", (c) => clock(ms(c.t0))],
    ["end", (c) => clock(ms(c.t1))],
    ["length", (c) => clock(Math.max(0, ms(c.t1) - ms(c.t0)))],
    ["level dBFS", (c) => level(c.peak_db)],
  ];
  if (hasLoudness) {
    const loud = (key) => (c) => level(c.loudness ? c.loudness[key] : null);
    columns.push(
      ["RMS dBFS", loud("rms_db")],
      ["integrated LUFS", loud("integrated_lufs")],
      ["range LU", loud("range_lu")],
      ["true peak dBTP", loud("true_peak_dbtp")],
      ["sample peak dBFS", loud("sample_peak_db")]
    );
  }
  if (chapters.some((c) => c.title !== undefined)) columns.push(["title", (c) => c.title || ""]);
  const head = document.createElement("tr");
  for (const [name] of columns) {
    const th = document.createElement("th");
    th.textContent = name;
    head.appendChild(th);
  }
  document.querySelector("#chapters thead").appendChild(head);
  const rows = chapters.map((c) => {
    const tr = document.createElement("tr");
    tr.dataset.i = c.i;
    for (const [, cell] of columns) {
      const td = document.createElement("td");
      td.textContent = cell(c);
      tr.appendChild(td);
    }
    document.querySelector("#chapters tbody").appendChild(tr);
    return tr;
  });

  const parts = [clock(ms(report.duration_s)), chapters.length + (chapters.length === 1 ? " chapter" : " chapters")];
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
  if (data.floor_db === null) document.querySelector(".key.floor").hidden = true;

  // ---- The player ----------------------------------------------------------------------------

  let audio = null;
  let stopAt = null;
  let playing = null;
  if (data.audio !== null) {
    audio = document.createElement("audio");
    audio.id = "player";
    audio.controls = true;
    audio.preload = "metadata";
    audio.src = data.audio;
    document.getElementById("player-box").appendChild(audio);
    rows.forEach((tr) => tr.classList.add("playable"));
    audio.addEventListener("timeupdate", () => {
      if (stopAt !== null && audio.currentTime >= stopAt) {
        audio.pause();
        stopAt = null;
      }
      placePlayhead();
    });
    audio.addEventListener("pause", () => markPlaying(null));
  } else {
    document.getElementById("play-hint").hidden = true;
  }

  function markPlaying(k) {
    if (playing !== null) {
      bands[playing].classList.remove("playing");
      rows[playing].classList.remove("playing");
    }
    playing = k;
    if (k !== null) {
      bands[k].classList.add("playing");
      rows[k].classList.add("playing");
    }
  }

  function placePlayhead() {
    if (audio === null || audio.paused) {
      playhead.hidden = true;
      return;
    }
    const x = xOf(audio.currentTime);
    playhead.hidden = x < 0 || x > plotWidth;
    playhead.style.left = x - 1 + "px";
  }

  // Plays chapter k from its start to its end.
  function play(k) {
    if (audio === null) return;
    const c = chapters[k];
    if (c.t0 < view.t0 || c.t0 > view.t0 + view.span) setView(c.t0 - view.span / 10, view.span);
    audio.currentTime = c.t0;
    stopAt = c.t1;
    markPlaying(k);
    const started = audio.play();
    if (started !== undefined) started.catch(() => markPlaying(null));
  }

  rows.forEach((tr, k) => tr.addEventListener("click", () => play(k)));

  function chapterAt(t) {
    for (let k = 0; k < chapters.length; k++) if (t >= chapters[k].t0 && t < chapters[k].t1) return k;
    return -1;
  }

  // ---- Zoom and pan: wheel, pinch, drag, buttons, keys ---------------------------------------

  plot.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      const x = e.clientX - plot.getBoundingClientRect().left;
      if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
        setView(view.t0 + (e.deltaX / plot.clientWidth) * view.span, view.span);
      } else {
        // A trackpad's pinch arrives as a wheel with ctrlKey, in smaller steps.
        zoomAt(Math.exp(e.deltaY * (e.ctrlKey ? 0.01 : 0.002)), timeAtX(x));
      }
    },
    { passive: false }
  );

  const pointers = new Map();
  let drag = null;
  plot.addEventListener("pointerdown", (e) => {
    plot.setPointerCapture(e.pointerId);
    pointers.set(e.pointerId, e.clientX);
    if (pointers.size === 1) {
      drag = { x: e.clientX, t0: view.t0, moved: false };
      plot.classList.add("dragging");
    } else {
      drag = null;
    }
  });
  plot.addEventListener("pointermove", (e) => {
    if (!pointers.has(e.pointerId)) return;
    const before = [...pointers.values()];
    pointers.set(e.pointerId, e.clientX);
    if (pointers.size === 2) {
      const after = [...pointers.values()];
      const d0 = Math.abs(before[0] - before[1]);
      const d1 = Math.abs(after[0] - after[1]);
      const mid = (after[0] + after[1]) / 2 - plot.getBoundingClientRect().left;
      if (d0 > 10 && d1 > 10) zoomAt(d0 / d1, timeAtX(mid));
    } else if (drag !== null) {
      const dx = e.clientX - drag.x;
      if (Math.abs(dx) > 3) drag.moved = true;
      if (drag.moved) setView(drag.t0 - (dx / plot.clientWidth) * view.span, view.span);
    }
  });
  const release = (e) => {
    if (!pointers.delete(e.pointerId)) return;
    plot.classList.remove("dragging");
    if (e.type === "pointerup" && drag !== null && !drag.moved) {
      const k = chapterAt(timeAtX(e.clientX - plot.getBoundingClientRect().left));
      if (k >= 0) play(k);
    }
    drag = null;
  };
  plot.addEventListener("pointerup", release);
  plot.addEventListener("pointercancel", release);

  const centre = () => view.t0 + view.span / 2;
  document.getElementById("zoom-in").addEventListener("click", () => zoomAt(0.5, centre()));
  document.getElementById("zoom-out").addEventListener("click", () => zoomAt(2, centre()));
  document.getElementById("zoom-all").addEventListener("click", () => setView(0, duration));
  document.addEventListener("keydown", (e) => {
    if (e.target !== document.body) return;
    if (e.key === "+" || e.key === "=") zoomAt(0.5, centre());
    else if (e.key === "-") zoomAt(2, centre());
    else if (e.key === "0") setView(0, duration);
    else if (e.key === "ArrowLeft") setView(view.t0 - view.span / 4, view.span);
    else if (e.key === "ArrowRight") setView(view.t0 + view.span / 4, view.span);
  });

  window.addEventListener("resize", draw);
  draw();

  // What a script (or a test) may read and drive.
  window.hushcut = {
    view: () => ({ t0: view.t0, t1: view.t0 + view.span }),
    setView: setView,
    zoomAt: zoomAt,
    play: play,
    points: hiBase.length,
  };
})();
