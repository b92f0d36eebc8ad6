// The report page of fourier-batch: the table of the files, the spectrum of
// one file or several laid over each other, with the peaks and a zoom on the
// frequency axis.
//
// Everything the user wrote (file names, folder names, messages) reaches the
// page as JSON and enters the document as text nodes only: no string is ever
// parsed as markup here (no innerHTML, no insertAdjacentHTML, no
// document.write), so a name such as <img src=x onerror=...> shows as itself.
"use strict";
(function () {
  const SVG = "http://www.w3.org/2000/svg";
  const report = JSON.parse(document.getElementById("report-data").textContent);
  const rows = report.rows;
  const peakCount = report.peak_count;
  const palette = report.palette;
  const PAGE = 500;

  // --- Building the document from data, never from markup ---------------
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v !== null && v !== undefined && v !== false) node.setAttribute(k, v === true ? "" : String(v));
    }
    for (const child of children) {
      if (child === null || child === undefined) continue;
      node.append(typeof child === "string" ? document.createTextNode(child) : child);
    }
    return node;
  }
  function svg(tag, attrs, text) {
    const node = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }
  function num(v) {
    return v === null || v === undefined ? "" : String(v);
  }
  // Numbers for the axes and the peak labels: short, and never in a form
  // that reads like a different number.
  function short(v, digits) {
    digits = digits || 5;
    if (v === 0) return "0";
    const a = Math.abs(v);
    if (a >= 1e6 || a < 1e-3) return v.toExponential(digits - 1).replace(/\.?0+e/, "e");
    return String(Number(v.toPrecision(digits)));
  }

  // --- The heading: the run's options and the counts ---------------------
  document.title = report.title;
  document.getElementById("title").textContent = report.title;
  document.getElementById("made").textContent = report.made;
  if (report.problems.length > 0) {
    const list = el("ul", {});
    for (const problem of report.problems) list.append(el("li", {}, problem));
    document.getElementById("problems").append(
      el("summary", {}, report.problems.length === 1 ? "1 result could not be drawn"
                                                     : report.problems.length + " results could not be drawn"),
      list);
    document.getElementById("problems").hidden = false;
  }
  const optionsList = document.getElementById("options");
  for (const [name, value] of report.options) {
    optionsList.append(el("dt", {}, name), el("dd", {}, value));
  }
  const counts = {};
  for (const outcome of report.outcomes) counts[outcome] = 0;
  for (const row of rows) counts[row.outcome] = (counts[row.outcome] || 0) + 1;
  const countsBox = document.getElementById("counts");
  countsBox.append(el("span", { "class": "count-total", "data-count": rows.length },
                      rows.length === 1 ? "1 file" : rows.length + " files"));
  const outcomeSelect = document.getElementById("outcome");
  for (const outcome of Object.keys(counts)) {
    const button = el("button", { type: "button", "class": "count outcome-" + outcome.replace(" ", "-"),
                                  "data-outcome": outcome, "data-count": counts[outcome] },
                      counts[outcome] + " " + outcome);
    button.addEventListener("click", () => {
      outcomeSelect.value = outcomeSelect.value === outcome ? "" : outcome;
      state.page = 0;
      render();
    });
    countsBox.append(button);
    outcomeSelect.append(el("option", { value: outcome }, outcome + " (" + counts[outcome] + ")"));
  }

  // --- The table -----------------------------------------------------------
  const columns = [
    { key: "file", label: "File", type: "text", get: (r) => r.file },
    { key: "outcome", label: "Outcome", type: "text", get: (r) => r.outcome },
    { key: "report", label: "Report", type: "num", get: (r) => r.report },
    { key: "message", label: "Message", type: "text", get: (r) => r.message },
    { key: "line", label: "Line", type: "num", get: (r) => r.line },
    { key: "sample_rate_hz", label: "Sample rate (Hz)", type: "num", get: (r) => r.sample_rate_hz },
    { key: "duration_s", label: "Duration (s)", type: "num", get: (r) => r.duration_s },
  ];
  for (let k = 0; k < peakCount; k++) {
    columns.push({ key: "peak" + (k + 1) + "_hz", label: "Peak " + (k + 1) + " (Hz)", type: "num",
                   get: (r) => (r.peaks[k] ? r.peaks[k][0] : null) });
    columns.push({ key: "peak" + (k + 1) + "_amplitude", label: "Peak " + (k + 1) + " amplitude", type: "num",
                   get: (r) => (r.peaks[k] ? r.peaks[k][1] : null) });
  }

  const state = { sort: null, descending: false, page: 0, chosen: new Set() };
  const table = document.getElementById("files");
  const head = table.tHead.rows[0];
  const body = table.tBodies[0];
  const filterBox = document.getElementById("filter");
  const pager = document.getElementById("pager");
  const shown = document.getElementById("shown");
  const overlayButton = document.getElementById("overlay");
  const chosenCount = document.getElementById("chosen-count");

  head.append(el("th", { scope: "col", "class": "choose" }, "Lay over"), el("th", { scope: "col" }, "Spectrum"));
  for (const column of columns) {
    const button = el("button", { type: "button", "class": "sort", "data-key": column.key }, column.label);
    button.addEventListener("click", () => {
      if (state.sort === column.key) state.descending = !state.descending;
      else { state.sort = column.key; state.descending = false; }
      state.page = 0;
      render();
    });
    head.append(el("th", { scope: "col", "data-key": column.key, "class": column.type }, button));
  }

  function compare(column, descending) {
    const sign = descending ? -1 : 1;
    return (i, j) => {
      const a = column.get(rows[i]);
      const b = column.get(rows[j]);
      const aEmpty = a === null || a === undefined || a === "";
      const bEmpty = b === null || b === undefined || b === "";
      // Empty cells go last whichever way the column is sorted.
      if (aEmpty || bEmpty) return aEmpty === bEmpty ? i - j : (aEmpty ? 1 : -1);
      let c;
      if (column.type === "num") c = a - b;
      else c = a < b ? -1 : (a > b ? 1 : 0);
      return c !== 0 ? sign * c : i - j;
    };
  }

  function visibleRows() {
    const text = filterBox.value.trim().toLowerCase();
    const outcome = outcomeSelect.value;
    const order = [];
    for (let i = 0; i < rows.length; i++) {
      const r = rows[i];
      if (outcome && r.outcome !== outcome) continue;
      if (text && !(r.file.toLowerCase().includes(text) || r.outcome.includes(text) ||
                    r.message.toLowerCase().includes(text))) continue;
      order.push(i);
    }
    const column = columns.find((c) => c.key === state.sort);
    if (column) order.sort(compare(column, state.descending));
    return order;
  }

  function rowElement(i) {
    const r = rows[i];
    const tr = el("tr", { "data-index": i, "class": "outcome-" + r.outcome.replace(" ", "-") });
    const box = el("input", { type: "checkbox", "aria-label": "lay over: " + r.file,
                              disabled: !r.spectrum, checked: state.chosen.has(i) });
    box.addEventListener("change", () => {
      if (box.checked) state.chosen.add(i); else state.chosen.delete(i);
      updateChosen();
    });
    tr.append(el("td", { "class": "choose" }, box));
    const picture = el("td", { "class": "thumb" });
    if (r.thumb) {
      const img = el("img", { src: r.thumb, loading: "lazy", decoding: "async", width: report.thumb_size[0],
                              height: report.thumb_size[1], alt: "spectrum of " + r.file });
      const open = el("button", { type: "button", "class": "thumb-link", title: "open the spectrum" }, img);
      open.addEventListener("click", () => openDetail([i]));
      picture.append(open);
    } else {
      picture.append(el("span", { "class": "none" }, "no result"));
    }
    tr.append(picture);
    for (const column of columns) {
      const value = column.get(r);
      let cell;
      if (column.key === "file" && r.spectrum) {
        const open = el("button", { type: "button", "class": "file-link" }, r.file);
        open.addEventListener("click", () => openDetail([i]));
        cell = el("td", { "class": "file" }, open);
      } else {
        // Numbers to 6 digits, as they read; the summary's own in the
        // cell's title, and the sort uses them.
        const shown = column.type === "num" ? (Number.isInteger(value) ? num(value) : (value === null ? "" : short(value, 6))) : value;
        cell = el("td", { "class": column.key === "file" ? "file" : column.type + " col-" + column.key,
                          title: column.type === "num" && value !== null ? num(value) : null }, shown);
      }
      tr.append(cell);
    }
    return tr;
  }

  function render() {
    const order = visibleRows();
    const pages = Math.max(1, Math.ceil(order.length / PAGE));
    state.page = Math.min(state.page, pages - 1);
    const first = state.page * PAGE;
    const part = order.slice(first, first + PAGE);
    const fragment = document.createDocumentFragment();
    for (const i of part) fragment.append(rowElement(i));
    clear(body);
    body.append(fragment);
    for (const th of head.cells) {
      const key = th.getAttribute("data-key");
      if (!key) continue;
      th.setAttribute("aria-sort", key !== state.sort ? "none" : (state.descending ? "descending" : "ascending"));
    }
    shown.textContent = order.length === 0 ? "no file matches"
      : (order.length <= PAGE ? order.length + " of " + rows.length + " files"
         : (first + 1) + "-" + (first + part.length) + " of " + order.length + " matching (" + rows.length + " files)");
    clear(pager);
    if (pages > 1) {
      const go = (p, label) => {
        const b = el("button", { type: "button", disabled: p < 0 || p >= pages || p === state.page }, label);
        b.addEventListener("click", () => { state.page = p; render(); table.scrollIntoView(); });
        return b;
      };
      pager.append(go(state.page - 1, "previous"), " page " + (state.page + 1) + " of " + pages + " ",
                   go(state.page + 1, "next"));
    }
  }

  function updateChosen() {
    chosenCount.textContent = String(state.chosen.size);
    overlayButton.disabled = state.chosen.size < 2;
  }
  overlayButton.addEventListener("click", () => openDetail([...state.chosen].sort((a, b) => a - b)));
  document.getElementById("unchoose").addEventListener("click", () => {
    state.chosen.clear();
    updateChosen();
    for (const box of body.querySelectorAll("td.choose input")) box.checked = false;
  });
  filterBox.addEventListener("input", () => { state.page = 0; render(); });
  outcomeSelect.addEventListener("change", () => { state.page = 0; render(); });

  // --- Spectra ---------------------------------------------------------
  // Each spectrum is its own JSON block, parsed only when it is opened; its
  // arrays are float32, little-endian, in base64.
  const spectra = new Map();
  function floats(b64) {
    const bytes = atob(b64);
    const buffer = new ArrayBuffer(bytes.length);
    const view = new Uint8Array(buffer);
    for (let i = 0; i < bytes.length; i++) view[i] = bytes.charCodeAt(i);
    return new Float32Array(buffer);
  }
  function spectrum(i) {
    if (!spectra.has(i)) {
      const s = JSON.parse(document.getElementById("spectrum-" + i).textContent);
      const out = { step: s.step, n: s.n, xlabel: s.xlabel, ylabel: s.ylabel, signed: s.signed,
                    exact: s.exact ? floats(s.exact) : null, lo: s.lo ? floats(s.lo) : null,
                    hi: s.hi ? floats(s.hi) : null,
                    windows: (s.windows || []).map(([j0, j1, a]) => ({ j0: j0, j1: j1, a: floats(a) })) };
      spectra.set(i, out);
    }
    return spectra.get(i);
  }

  // The traces of one series between x0 and x1 for a plot `columns` pixels
  // wide. Lines the page holds one by one (a short spectrum, and the lines
  // around each peak of a long one) are drawn as they are where there are
  // few in view, otherwise as the least and the greatest of each pixel
  // column (a zigzag, so that no narrow peak is lost). The rest of a long
  // spectrum is an envelope of equal parts, each drawn as a box from its
  // least to its greatest value across the lines it covers.
  function trace(s, x0, x1, columns) {
    const traces = [];
    const lines = (first, a) => {
      const i0 = Math.max(0, Math.floor(x0 / s.step) - first - 1);
      const i1 = Math.min(a.length - 1, Math.ceil(x1 / s.step) - first + 1);
      if (i1 < i0) return;
      const out = [];
      const count = i1 - i0 + 1;
      if (count <= columns * 2) {
        for (let i = i0; i <= i1; i++) out.push([(first + i) * s.step, a[i]]);
      } else {
        const per = count / columns;
        for (let c = 0; c < columns; c++) {
          const from = i0 + Math.floor(c * per);
          const to = Math.min(i1 + 1, i0 + Math.floor((c + 1) * per));
          if (to <= from) continue;
          let min = Infinity, max = -Infinity;
          for (let i = from; i < to; i++) {
            if (a[i] < min) min = a[i];
            if (a[i] > max) max = a[i];
          }
          const x = (first + (from + to - 1) / 2) * s.step;
          out.push([x, max], [x, min]);
        }
      }
      traces.push(out);
    };
    if (s.exact) {
      lines(0, s.exact);
      return traces;
    }
    const parts = s.lo.length;
    const edge = (j) => Math.floor(j * s.n / parts);
    const covered = new Uint8Array(parts);
    for (const w of s.windows) covered.fill(1, w.j0, w.j1);
    let run = [];
    for (let j = 0; j < parts; j++) {
      const xa = edge(j) * s.step, xb = (edge(j + 1) - 1) * s.step;
      if (covered[j] || xb < x0 || xa > x1) {
        if (run.length) traces.push(run);
        run = [];
        continue;
      }
      run.push([xa, s.hi[j]], [xa, s.lo[j]], [xb, s.lo[j]], [xb, s.hi[j]]);
    }
    if (run.length) traces.push(run);
    for (const w of s.windows) lines(edge(w.j0), w.a);
    return traces;
  }

  function niceTicks(lo, hi, count) {
    const span = hi - lo;
    if (!(span > 0)) return [lo];
    const raw = span / count;
    const p = Math.pow(10, Math.floor(Math.log10(raw)));
    const m = raw / p;
    const step = (m < 1.5 ? 1 : m < 3 ? 2 : m < 7 ? 5 : 10) * p;
    const ticks = [];
    for (let t = Math.ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) ticks.push(Math.abs(t) < step * 1e-9 ? 0 : t);
    return ticks;
  }

  // --- The detail view -------------------------------------------------
  const detail = document.getElementById("detail");
  const plot = document.getElementById("plot");
  const fromInput = document.getElementById("from");
  const toInput = document.getElementById("to");
  const fromText = document.getElementById("from-value");
  const toText = document.getElementById("to-value");
  const logBox = document.getElementById("log");
  const legend = document.getElementById("legend");
  const peakList = document.getElementById("peak-list");
  const W = 1000, H = 400, L = 72, R = 16, T = 16, B = 46;
  const view = { series: [], x0: 0, x1: 1, xmax: 1, step: 1 };

  function openDetail(indices) {
    view.series = indices.map((i, k) => ({ index: i, row: rows[i], s: spectrum(i), color: palette[k % palette.length] }));
    view.xmax = Math.max(...view.series.map((e) => (e.s.n - 1) * e.s.step));
    view.step = Math.min(...view.series.map((e) => e.s.step));
    view.signed = view.series.some((e) => e.s.signed);
    logBox.disabled = view.signed;
    if (view.signed) logBox.checked = false;
    for (const input of [fromInput, toInput]) {
      input.min = "0";
      input.max = String(view.xmax);
      input.step = String(view.step);
    }
    document.getElementById("detail-title").textContent =
      indices.length === 1 ? rows[indices[0]].file : indices.length + " files laid over each other";
    clear(legend);
    if (indices.length > 1) {
      for (const e of view.series) {
        const swatch = el("span", { "class": "swatch" });
        swatch.style.background = e.color;  // through the style object: the policy allows no style attribute
        legend.append(el("li", {}, swatch, e.row.file));
      }
    }
    clear(peakList);
    for (const e of view.series) {
      e.row.peaks.forEach(([hz, amplitude], k) => {
        const item = el("li", { "class": "peak", "data-hz": hz, "data-amplitude": amplitude },
                        "peak " + (k + 1) + ": " + hz + " Hz, amplitude " + amplitude);
        if (indices.length > 1) item.prepend(e.row.file + ": ");
        peakList.append(item);
      });
    }
    if (peakList.childElementCount === 0) peakList.append(el("li", { "class": "none" }, "no peaks in the summary"));
    detail.hidden = false;
    zoom(0, view.xmax);
    detail.scrollIntoView();
  }

  function zoom(x0, x1) {
    x0 = Math.max(0, Math.min(x0, view.xmax));
    x1 = Math.max(0, Math.min(x1, view.xmax));
    if (x1 < x0) [x0, x1] = [x1, x0];
    if (x1 - x0 < view.step * 2) {
      const mid = (x0 + x1) / 2;
      x0 = Math.max(0, mid - view.step);
      x1 = Math.min(view.xmax, x0 + view.step * 2);
    }
    view.x0 = x0;
    view.x1 = x1;
    fromInput.value = String(x0);
    toInput.value = String(x1);
    fromText.textContent = short(x0);
    toText.textContent = short(x1);
    draw();
  }

  function draw() {
    clear(plot);
    const pw = W - L - R, ph = H - T - B;
    const { x0, x1 } = view;
    const log = logBox.checked;
    const traces = view.series.map((e) => trace(e.s, x0, x1, pw));
    // The y range: from what is in view, leaving out line 0 (a mean that was
    // not removed would flatten everything else; in an envelope, the part
    // that holds it), and the peaks.
    const e0 = Math.max(...view.series.map((e) => (e.s.exact ? 0 : (Math.floor(e.s.n / e.s.lo.length) - 1) * e.s.step)));
    let ymin = view.signed ? Infinity : 0, ymax = -Infinity;
    traces.forEach((list) => {
      for (const points of list) for (const [x, y] of points) {
        if (x < x0 || x > x1 || (x <= e0 && !view.signed)) continue;
        if (y > ymax) ymax = y;
        if (view.signed && y < ymin) ymin = y;
      }
    });
    for (const e of view.series) for (const [hz, a] of e.row.peaks) if (hz >= x0 && hz <= x1 && a > ymax) ymax = a;
    if (!(ymax > ymin)) ymax = ymin + 1;
    let ylo, yhi, ty;
    if (log) {
      yhi = Math.log10(ymax) + 0.4;
      ylo = yhi - 7;
      ty = (y) => T + ph * (1 - (Math.max(ylo, Math.log10(Math.max(y, 1e-300))) - ylo) / (yhi - ylo));
    } else {
      const pad = (ymax - ymin) * 0.08;
      ylo = view.signed ? ymin - pad : 0;
      yhi = ymax + pad;
      ty = (y) => T + ph * (1 - (y - ylo) / (yhi - ylo));
    }
    const tx = (x) => L + pw * (x - x0) / (x1 - x0);

    const clipId = "plot-clip";
    const defs = svg("defs");
    const clip = svg("clipPath", { id: clipId });
    clip.append(svg("rect", { x: L, y: T, width: pw, height: ph }));
    defs.append(clip);
    plot.append(defs);
    plot.append(svg("rect", { x: L, y: T, width: pw, height: ph, "class": "frame" }));

    // Axes and grid.
    for (const t of niceTicks(x0, x1, 8)) {
      const x = tx(t);
      plot.append(svg("line", { x1: x, x2: x, y1: T, y2: T + ph, "class": "grid" }));
      plot.append(svg("text", { x: x, y: T + ph + 16, "class": "tick", "text-anchor": "middle" }, short(t)));
    }
    const yticks = log ? niceTicks(Math.ceil(ylo), Math.floor(yhi), 7).filter((t) => Number.isInteger(t))
                       : niceTicks(ylo, yhi, 6);
    for (const t of yticks) {
      const y = log ? T + ph * (1 - (t - ylo) / (yhi - ylo)) : ty(t);
      plot.append(svg("line", { x1: L, x2: L + pw, y1: y, y2: y, "class": "grid" }));
      plot.append(svg("text", { x: L - 6, y: y + 4, "class": "tick", "text-anchor": "end" },
                      log ? "1e" + t : short(t)));
    }
    const first = view.series[0].s;
    plot.append(svg("text", { x: L + pw / 2, y: H - 8, "class": "label", "text-anchor": "middle" }, first.xlabel));
    plot.append(svg("text", { x: 14, y: T + ph / 2, "class": "label", "text-anchor": "middle",
                              transform: "rotate(-90 14 " + (T + ph / 2) + ")" },
                    first.ylabel + (log ? " (log)" : "")));

    const layer = svg("g", { "clip-path": "url(#" + clipId + ")" });
    view.series.forEach((e, k) => {
      for (const points of traces[k]) {
        if (points.length === 0) continue;
        const text = points.map(([x, y]) => tx(x).toFixed(1) + "," + ty(y).toFixed(1)).join(" ");
        layer.append(svg("polyline", { points: text, "class": "trace", stroke: e.color,
                                       "data-file": String(e.index) }));
      }
    });
    plot.append(layer);

    // The peaks: a mark on each and its label (frequency and amplitude),
    // labels moved up where they would overlap.
    const labels = [];
    view.series.forEach((e) => {
      e.row.peaks.forEach(([hz, a], k) => {
        if (hz < x0 || hz > x1) return;
        labels.push({ x: tx(hz), y: ty(a), text: short(hz, 6) + " Hz, " + short(a, 6), color: e.color, k: k });
      });
    });
    labels.sort((a, b) => a.y - b.y);
    // Each label takes the first free place above its mark, else below it,
    // inside the frame; the highest peaks choose first.
    const placed = [];
    const free = (left, right, y) => placed.every((p) => right < p.left || left > p.right || Math.abs(p.y - y) >= 13);
    for (const label of labels) {
      const width = label.text.length * 6.2 + 6;
      const anchor = label.x + width / 2 > L + pw ? "end" : (label.x - width / 2 < L ? "start" : "middle");
      const left = anchor === "end" ? label.x - width : (anchor === "start" ? label.x : label.x - width / 2);
      const right = left + width;
      const candidates = [];
      for (let k = 0; k < 8; k++) candidates.push(label.y - 8 - 14 * k);
      for (let k = 0; k < 8; k++) candidates.push(label.y + 18 + 14 * k);
      const inside = candidates.filter((y) => y >= T + 11 && y <= T + ph - 2);
      let y = inside.find((c) => free(left, right, c));
      if (y === undefined) y = inside.length ? inside[0] : T + 11;
      placed.push({ left: left, right: right, y: y });
      const g = svg("g", { "class": "peak-mark" });
      g.append(svg("circle", { cx: label.x, cy: label.y, r: 4, stroke: label.color }));
      g.append(svg("text", { x: label.x, y: y, "text-anchor": anchor, "class": "peak-label" }, label.text));
      plot.append(g);
    }

    // The selection of a drag.
    const band = svg("rect", { x: L, y: T, width: 0, height: ph, "class": "selection", visibility: "hidden" });
    plot.append(band);
    const surface = svg("rect", { x: L, y: T, width: pw, height: ph, "class": "surface" });
    plot.append(surface);
    let start = null;
    const at = (event) => {
      const box = plot.getBoundingClientRect();
      const px = (event.clientX - box.left) * W / box.width;
      return Math.max(L, Math.min(L + pw, px));
    };
    surface.addEventListener("pointerdown", (event) => {
      start = at(event);
      surface.setPointerCapture(event.pointerId);
    });
    surface.addEventListener("pointermove", (event) => {
      if (start === null) return;
      const now = at(event);
      band.setAttribute("x", Math.min(start, now));
      band.setAttribute("width", Math.abs(now - start));
      band.setAttribute("visibility", "visible");
    });
    surface.addEventListener("pointerup", (event) => {
      if (start === null) return;
      const now = at(event);
      const a = start;
      start = null;
      band.setAttribute("visibility", "hidden");
      if (Math.abs(now - a) < 4) return;
      const fx = (px) => x0 + (px - L) / pw * (x1 - x0);
      zoom(fx(Math.min(a, now)), fx(Math.max(a, now)));
    });
    surface.addEventListener("dblclick", () => zoom(0, view.xmax));
  }

  fromInput.addEventListener("input", () => zoom(Number(fromInput.value), Math.max(view.x1, Number(fromInput.value))));
  toInput.addEventListener("input", () => zoom(Math.min(view.x0, Number(toInput.value)), Number(toInput.value)));
  logBox.addEventListener("change", draw);
  document.getElementById("reset").addEventListener("click", () => zoom(0, view.xmax));
  document.getElementById("close").addEventListener("click", () => { detail.hidden = true; });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !detail.hidden) detail.hidden = true;
  });

  updateChosen();
  render();
  document.body.setAttribute("data-ready", "true");
})();
