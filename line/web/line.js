// The line's page: polls the server's version number and redraws from /api/line when it moves.
// Every stored text goes into the page as text (textContent), never as markup.
'use strict';

(function () {
  const pollMs = 500;
  let version = -1;
  let hourlyChart = null;
  let paretoChart = null;
  let shownRun = null;
  const palette = ['#263238', '#1565c0', '#2e7d32', '#ef6c00', '#6a1b9a', '#00838f', '#c62828', '#5d4037'];
  const colour = (i) => palette[i % palette.length];

  // Every time on the page in one form: the viewer's local time with its zone. The store and the
  // API keep UTC (ISO 8601); texts made by the server carry such times inside them.
  const timeFormat = new Intl.DateTimeFormat(undefined, {
    year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit',
    second: '2-digit', hour12: false, timeZoneName: 'short' });
  const isoTime = /\d{4}-\d\d-\d\d[T ]\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:?\d\d)?/g;
  function when(iso) {
    if (!iso) return '-';
    const t = new Date(iso);
    return isNaN(t.getTime()) ? String(iso) : timeFormat.format(t);
  }
  const localTimes = (text) => String(text).replace(isoTime, (iso) => when(iso));
  const hourFormat = new Intl.DateTimeFormat(undefined, {
    hour: '2-digit', minute: '2-digit', hour12: false, timeZoneName: 'short' });
  const hourOf = (h) => (h.hour_start ? hourFormat.format(new Date(h.hour_start)) : h.hour);
  // An hour without a unit has no yield to show.
  const share = (y, text) => (y.units ? text : '-');

  function el(tag, text, className) {
    const e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (className) e.className = className;
    return e;
  }

  function row(cells, attrs) {
    const tr = document.createElement('tr');
    for (const c of cells) {
      const td = c instanceof Node ? (() => { const t = el('td'); t.appendChild(c); return t; })() : el('td', c);
      tr.appendChild(td);
    }
    if (attrs) for (const [k, v] of Object.entries(attrs)) tr.setAttribute(k, v);
    return tr;
  }

  function fill(tableId, rows) {
    const body = document.querySelector('#' + tableId + ' tbody');
    body.replaceChildren(...rows);
  }

  function yieldCells(name, y) {
    return [name, y.tested, y.passed, y.failed, y.units, y.first_pass_text, y.final_text];
  }

  function runLink(runId, text) {
    const b = el('button', text, 'run');
    b.type = 'button';
    b.dataset.runId = runId;
    b.addEventListener('click', () => showRun(runId));
    return b;
  }

  function runButton(run) {
    return runLink(run.run_id, run.station + ' ' + (run.serial || '(no serial)') + ' ' + run.verdict);
  }

  function drawStations(stations) {
    fill('stations', stations.map((s) => {
      const state = el('span', s.state, s.state);
      const verdict = el('span', s.last_verdict, s.last_verdict);
      const serial = s.last_run_id ? runLink(s.last_run_id, s.last_serial) : el('span', s.last_serial);
      return row([s.name, state, s.sending ? 'sending' : 'down', verdict, serial, s.profile_version || '-', when(s.last_seen)],
        { 'data-station': s.name });
    }));
  }

  function drawYield(y) {
    const rows = y.stations.map((s) => row(yieldCells(s.station, s), { 'data-station': s.station }));
    rows.push(row(yieldCells('line', y.line), { 'data-station': '' }));
    fill('yield', rows);
    fill('products', y.products.map((p) => row(yieldCells(p.product_code, p))));
    const hourly = [];
    for (const h of y.hours) {
      for (const s of h.stations) hourly.push(row([hourOf(h), s.station, s.tested, s.units, share(s, s.first_pass_text), share(s, s.final_text)]));
      hourly.push(row([hourOf(h), 'line', h.line.tested, h.line.units, share(h.line, h.line.first_pass_text), share(h.line, h.line.final_text)]));
    }
    fill('hourly', hourly);
    if (window.Chart) {
      const names = [...new Set(y.hours.flatMap((h) => h.stations.map((s) => s.station)))];
      const datasets = [{ label: 'line first-pass %', data: y.hours.map((h) => h.line.units ? h.line.first_pass * 100 : null), borderWidth: 3, borderColor: colour(0), backgroundColor: colour(0) }];
      names.forEach((n, i) => {
        datasets.push({ label: n, borderColor: colour(i + 1), backgroundColor: colour(i + 1), data: y.hours.map((h) => { const s = h.stations.find((x) => x.station === n); return s && s.units ? s.first_pass * 100 : null; }) });
      });
      const data = { labels: y.hours.map(hourOf), datasets };
      if (!hourlyChart) {
        hourlyChart = new window.Chart(document.getElementById('hourly-chart'), {
          type: 'line', data, options: { animation: false, maintainAspectRatio: false, scales: { y: { min: 0, max: 100 } } } });
      } else { hourlyChart.data = data; hourlyChart.update(); }
    }
  }

  function paretoList(title, entries, attrs) {
    const box = el('div');
    for (const [k, v] of Object.entries(attrs)) box.setAttribute(k, v);
    box.appendChild(el('h3', title));
    const ol = el('ul');
    for (const e of entries) {
      const li = el('li');
      li.appendChild(el('span', e.count, 'count'));
      li.appendChild(document.createTextNode(' '));
      li.appendChild(el('span', e.name, 'name'));
      ol.appendChild(li);
    }
    if (entries.length === 0) box.appendChild(el('p', 'none', 'muted'));
    box.appendChild(ol);
    return box;
  }

  function drawPareto(p) {
    const boxes = [paretoList('Line: suspect lines', p.line.lines, { 'data-pareto': 'line', 'data-kind': 'lines' }),
      paretoList('Line: failing phases', p.line.phases, { 'data-pareto': 'line', 'data-kind': 'phases' })];
    for (const [station, sp] of Object.entries(p.stations)) {
      boxes.push(paretoList(station + ': suspect lines', sp.lines, { 'data-pareto': station, 'data-kind': 'lines' }));
    }
    document.getElementById('paretos').replaceChildren(...boxes);
    if (window.Chart) {
      const top = p.line.lines.slice(0, 10);
      const data = { labels: top.map((e) => e.name), datasets: [{ label: 'failing runs', data: top.map((e) => e.count), backgroundColor: '#c62828' }] };
      if (!paretoChart) {
        paretoChart = new window.Chart(document.getElementById('pareto-chart'), {
          type: 'bar', data, options: { animation: false, maintainAspectRatio: false, indexAxis: 'y' } });
      } else { paretoChart.data = data; paretoChart.update(); }
    }
  }

  function drawAlarms(alarms) {
    document.getElementById('no-alarms').hidden = alarms.length > 0;
    document.getElementById('alarms').replaceChildren(...alarms.map((a) => {
      const li = el('li', null, a.kind);
      li.dataset.kind = a.kind;
      li.dataset.station = a.station;
      li.dataset.line = a.line;
      li.dataset.phase = a.phase || '';
      li.appendChild(el('div', localTimes(a.message), 'message'));
      const runs = el('div', null, 'runs');
      for (const r of a.runs) runs.appendChild(runButton(r));
      li.appendChild(runs);
      return li;
    }));
  }

  function draw(s) {
    document.getElementById('shift').textContent = 'Shift since ' + when(s.shift_start);
    document.getElementById('updated').textContent = 'updated ' + when(new Date().toISOString());
    drawAlarms(s.alarms);
    drawStations(s.stations);
    drawYield(s.yield);
    drawPareto(s.pareto);
  }

  function problem(text) {
    const p = document.getElementById('problem');
    p.textContent = text;
    p.hidden = !text;
  }

  async function showRun(runId) {
    shownRun = runId;
    const answer = await fetch('/api/run/' + encodeURIComponent(runId), { credentials: 'same-origin' });
    if (shownRun !== runId) return;
    const section = document.getElementById('run');
    section.hidden = false;
    if (!answer.ok) {
      document.getElementById('run-id').textContent = runId;
      document.getElementById('run-summary').textContent = 'This run cannot be shown (' + answer.status + ').';
      return;
    }
    const r = await answer.json();
    document.getElementById('run-id').textContent = r.run_id;
    document.getElementById('run-summary').textContent =
      [r.station, r.serial || '(no serial)', r.verdict, when(r.started_at), r.reason].filter((x) => x).join('  ');
    document.getElementById('run-log').textContent = r.result_log;
    const diag = Array.isArray(r.diagnosis) ? r.diagnosis : [];
    const items = diag.map((d) => el('li', typeof d === 'string' ? d : JSON.stringify(d)));
    for (const s of r.suspect_lines) items.push(el('li', s.line + ' (' + s.place + ')'));
    document.getElementById('run-diagnosis').replaceChildren(...items);
    fill('run-phases', r.phases.map((p) => row([p.seq, p.phase, p.verdict, p.duration_ms, JSON.stringify(p.evidence)])));
    section.scrollIntoView();
  }

  async function poll() {
    try {
      const v = await (await fetch('/api/version', { credentials: 'same-origin' })).json();
      if (v.version !== version) {
        const answer = await fetch('/api/line', { credentials: 'same-origin' });
        problem(answer.headers.get('X-Tarnwick-Store') === 'unreachable' ? 'central store unreachable: figures may be old' : '');
        const s = await answer.json();
        if (s.stations) {  // none before the server's first look at the store
          version = v.version;
          draw(s);
        }
      }
    } catch (e) {
      problem('server unreachable');
    }
    setTimeout(poll, pollMs);
  }

  poll();
}());
