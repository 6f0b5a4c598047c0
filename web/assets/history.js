// The page's history view, 历史: a timeline per relay of the last 24 hours or 7 days,
// drawn here as SVG, each relay's time on today and the latest changes with their
// causes, all from GET /api/history. Every text from the program or the operator is
// set as text. Read again a moment after the outputs change, and every minute for the
// times that still run. app.js hands over each state through historyFollow().
'use strict';

const HISTORY_SPANS = [[24, '24 小时'], [168, '7 天']];
const HISTORY_PAGE = 1000;          // entries per request: the API's most
const HISTORY_MOST = 10000;         // entries drawn at most; older ones are left out
const HISTORY_LISTED = 20;          // latest changes listed
const HISTORY_SETTLE_MS = 700;      // from a change of the outputs to reading them back
const HISTORY_BUSY_MS = 5000;       // outputs that keep changing (a light show) are read this often
const HISTORY_EVERY_MS = 60000;
const HOUR_MS = 3600 * 1000;
const LANE_UNITS = 1000;            // a lane's SVG width, whatever its width on screen
const SVG_NS = 'http://www.w3.org/2000/svg';
const CAUSES = new Map([['window', '窗口'], ['web', '网页'], ['mqtt', 'MQTT'], ['time-point', '时间点'],
  ['schedule', '时间段'], ['pulse-end', '点动结束'], ['light-show', '彩灯'], ['restore', '恢复'],
  ['port-error', '端口错误'], ['port', '端口'], ['start', '启动'], ['end', '退出']]);
const NO_HISTORY = '未保存开关历史：启动 Tolvane 时加上 --history 文件、--settings 文件或 --remember。';

let historySpan = 24;    // hours shown
let historyView = null;  // what is drawn: see readHistory()
let historyOutputs;      // the outputs of the last state seen
let historyKept = true;  // false once the program said it keeps none
let historyBusy = false; // a read is under way
let historyAgain = false;
let historyWhenShown = false; // a read waits for the tab to be shown
let historyTimer = 0;
let historyDirtySince = 0;
let picked = null; // the bar told under the lanes: { lane, start }

function svg(tag, attributes = {}) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  return node;
}

// The relay's name, else its caption.
const relayTitle = (i) => (state && state.relays[i].name) || CHANNELS[i];

const two = (n) => String(n).padStart(2, '0');
function moment(ms) {
  const d = new Date(ms);
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
// "3 h 12 min", "12 min", "40 s", "< 1 s", "0 min".
function duration(ms) {
  const h = Math.floor(ms / HOUR_MS);
  const min = Math.floor(ms % HOUR_MS / 60000);
  if (h > 0) return `${h} h ${min} min`;
  if (min > 0) return `${min} min`;
  if (ms >= 1000) return `${Math.floor(ms / 1000)} s`;
  return ms > 0 ? '< 1 s' : '0 min';
}
// Who switched: the cause in words, and its detail.
function causeText(entry) {
  const word = CAUSES.get(entry.cause) || entry.cause;
  return entry.detail ? `${word}（${entry.detail}）` : word;
}

// ---- building the view once ------------------------------------------------------------

function buildHistory() {
  const spans = $('historySpan');
  for (const [hours, caption] of HISTORY_SPANS) {
    const button = element('button', { type: 'button', role: 'radio', text: caption, 'aria-checked': String(hours === historySpan) });
    button.addEventListener('click', () => {
      historySpan = hours;
      for (const other of spans.children) other.setAttribute('aria-checked', String(other === button));
      loadHistory();
    });
    spans.append(button);
  }
  CHANNELS.forEach((caption, i) => {
    const lane = element('button', { type: 'button', class: 'lane' }, [
      element('span', { class: 'laneName' }, [element('span', { class: 'title', text: caption }), ' ',
                                              element('span', { class: 'caption' })]),
      svg('svg', { viewBox: `0 0 ${LANE_UNITS} 20`, preserveAspectRatio: 'none', 'aria-hidden': 'true' })]);
    lane.dataset.relay = String(i + 1);
    // A tap or click shows the bar under it; a key shows the next bar.
    lane.addEventListener('click', (e) => pickBar(i, e.detail > 0 ? e.clientX : null));
    lane.addEventListener('pointermove', (e) => { if (e.pointerType === 'mouse') pickBar(i, e.clientX, true); });
    $('lanes').append(lane);
  });
  drawHistoryNames();
  setInterval(loadHistory, HISTORY_EVERY_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && historyWhenShown) loadHistory();
  });
  let resizing = 0;
  window.addEventListener('resize', () => { clearTimeout(resizing); resizing = setTimeout(drawHistory, 200); });
}

// ---- reading ---------------------------------------------------------------------------------

// Each state: names follow at once, the history a moment after the outputs change.
function historyFollow(next) {
  drawHistoryNames();
  if (historyOutputs === next.outputs) return;
  const first = historyOutputs === undefined;
  historyOutputs = next.outputs;
  if (first) { loadHistory(); return; }
  if (!historyKept) return; // asked again every minute
  // Outputs that keep changing are read at least every HISTORY_BUSY_MS.
  const now = performance.now();
  if (!historyDirtySince) historyDirtySince = now;
  clearTimeout(historyTimer);
  historyTimer = setTimeout(loadHistory, Math.max(0, Math.min(HISTORY_SETTLE_MS, historyDirtySince + HISTORY_BUSY_MS - now)));
}

async function historyGet(params) {
  const response = await fetch('/api/history?' + new URLSearchParams(params), { credentials: 'same-origin', cache: 'no-store' });
  let answer = null;
  try { answer = await response.json(); } catch (e) { /* not JSON */ }
  return { status: response.status, answer };
}

async function loadHistory() {
  clearTimeout(historyTimer);
  historyDirtySince = 0;
  if (!signedIn) return;
  if (document.visibilityState === 'hidden') { historyWhenShown = true; return; }
  historyWhenShown = false;
  if (historyBusy) { historyAgain = true; return; }
  historyBusy = true;
  try {
    await readHistory();
  } catch (e) {
    showHistoryNote('历史无法读取：' + NO_LINK);
  } finally {
    historyBusy = false;
    if (historyAgain) { historyAgain = false; loadHistory(); }
  }
}

// The span's entries, newest first, a page at a time up to HISTORY_MOST; with more,
// the timeline starts at the oldest entry read and the time before it is left grey.
async function readHistory() {
  const span = historySpan;
  const range = span === 24 ? {} : { from: new Date(Date.now() - span * HOUR_MS).toISOString() };
  const first = await historyGet({ ...range, limit: HISTORY_PAGE });
  if (first.status === 404) { historyOff(); return; }
  const refused = (answer) => showHistoryNote('历史无法读取：' + ((answer.answer && answer.answer.error) || answer.status));
  if (first.status !== 200) { refused(first); return; }
  const { from, to, total, days } = first.answer;
  const entries = first.answer.entries;
  while (entries.length < Math.min(total, HISTORY_MOST)) {
    const next = await historyGet({ from, to, limit: HISTORY_PAGE, offset: entries.length });
    if (next.status !== 200) { refused(next); return; }
    if (!next.answer.entries.length) break;
    entries.push(...next.answer.entries);
  }
  if (span !== historySpan) return; // another span was chosen meanwhile: its read follows
  const all = entries.length >= total;
  const oldest = entries[entries.length - 1];
  const fromMs = Date.parse(from);
  const drawnFrom = all ? fromMs : Date.parse(oldest.at);
  historyView = { from: fromMs, to: Date.parse(to), today: to.slice(0, 10), drawnFrom, entries, days, csv: { from, to },
                  lanes: lanesOf(entries, all ? first.answer.start : oldest.before, drawnFrom, Date.parse(to)), left: total - entries.length };
  historyKept = true;
  $('historyNote').hidden = true;
  $('historyView').hidden = false;
  drawHistory();
}

// Each relay's time on, oldest first: { start, end, on, off }, with the entries that
// switched it on and off; null where it was on before the drawn span, or still is.
function lanesOf(entries, startStates, from, to) {
  const lanes = CHANNELS.map(() => []);
  const open = CHANNELS.map((_, i) => (startStates && startStates[i] ? { start: from, on: null } : null));
  for (let k = entries.length - 1; k >= 0; --k) {
    const entry = entries[k];
    const at = Date.parse(entry.at);
    entry.after.forEach((on, i) => {
      if (on === entry.before[i]) return;
      if (on) { open[i] = { start: at, on: entry }; return; }
      lanes[i].push({ ...(open[i] || { start: from, on: null }), end: at, off: entry });
      open[i] = null;
    });
  }
  open.forEach((bar, i) => { if (bar) lanes[i].push({ ...bar, end: to, off: null }); });
  return lanes;
}

function showHistoryNote(text) {
  $('historyNote').textContent = text;
  $('historyNote').hidden = false;
}

// No history kept: one line says so, and nothing else of the view shows.
function historyOff() {
  historyKept = false;
  historyView = null;
  $('historyView').hidden = true;
  showHistoryNote(NO_HISTORY);
}

// ---- drawing ---------------------------------------------------------------------------------

function drawHistoryNames() {
  $('lanes').querySelectorAll('.lane').forEach((lane, i) => {
    const name = state && state.relays[i].name;
    lane.querySelector('.title').textContent = relayTitle(i);
    lane.querySelector('.caption').textContent = name ? CHANNELS[i] : '';
    lane.setAttribute('aria-label', (name ? CHANNELS[i] + ' ' + name : CHANNELS[i]) + ' 时间线');
  });
  if (historyView) drawToday();
}

function drawHistory() {
  const view = historyView;
  if (!view) return;
  const lanes = $('lanes').querySelectorAll('.lane svg');
  const px = lanes[0].getBoundingClientRect().width || 320;
  const x = (t) => (t - view.from) / (view.to - view.from) * LANE_UNITS;
  const minWidth = 3 * LANE_UNITS / px; // a bar of a moment still shows, 3 px wide
  const midnights = localMidnights(view.from, view.to);
  lanes.forEach((lane, i) => {
    const parts = [svg('rect', { class: 'track', x: 0, y: 0, width: LANE_UNITS, height: 20 })];
    if (view.drawnFrom > view.from) parts.push(svg('rect', { class: 'unread', x: 0, y: 0, width: x(view.drawnFrom), height: 20 }));
    for (const t of midnights) {
      parts.push(svg('line', { class: 'midnight', x1: x(t), x2: x(t), y1: 0, y2: 20, 'vector-effect': 'non-scaling-stroke' }));
    }
    const chosen = pickedIndex(i);
    view.lanes[i].forEach((bar, k) => {
      const width = Math.max(minWidth, x(bar.end) - x(bar.start));
      const rect = svg('rect', { class: k === chosen ? 'bar picked' : 'bar', y: 2, height: 16, width,
                                 x: Math.min(x(bar.start), LANE_UNITS - width) });
      rect.dataset.on = bar.on ? bar.on.cause : '';
      rect.dataset.off = bar.off ? bar.off.cause : '';
      parts.push(rect);
    });
    lane.replaceChildren(...parts);
  });
  drawAxis(view, px, midnights);
  const told = picked ? view.lanes[picked.lane][pickedIndex(picked.lane)] : null;
  if (told) showBar(picked.lane, told); // as it is now: a bar still on has grown
  drawToday();
  drawChanges(view.entries.slice(0, HISTORY_LISTED));
  $('historyLeft').hidden = view.left <= 0;
  $('historyLeft').textContent = `变化过多：只画出最近的 ${view.entries.length} 次，更早的 ${view.left} 次未画出（灰色）。`;
  $('historyCsv').href = '/api/history?' + new URLSearchParams({ format: 'csv', ...view.csv });
}

// The local midnights after from, up to to.
function localMidnights(from, to) {
  const list = [];
  const day = new Date(from);
  day.setHours(24, 0, 0, 0);
  for (; day.getTime() < to; day.setDate(day.getDate() + 1)) list.push(day.getTime());
  return list;
}

// Under the lanes: the hours 00, 06, 12 and 18 over 24 hours; over 7 days each day's
// date, amid the hours of that day shown, where there is room for it.
function drawAxis(view, px, midnights) {
  const ticks = [];
  const span = view.to - view.from;
  if (span <= 24 * HOUR_MS) {
    const hour = new Date(view.from);
    hour.setMinutes(0, 0, 0);
    for (; hour.getTime() < view.to; hour.setHours(hour.getHours() + 1)) {
      if (hour.getTime() > view.from && hour.getHours() % 6 === 0) ticks.push([hour.getTime(), two(hour.getHours()) + ':00']);
    }
  } else {
    const bounds = [view.from, ...midnights, view.to];
    for (let k = 1; k < bounds.length; ++k) {
      const d = new Date(bounds[k - 1]);
      if ((bounds[k] - bounds[k - 1]) / span * px >= 36) ticks.push([(bounds[k - 1] + bounds[k]) / 2, `${two(d.getMonth() + 1)}-${two(d.getDate())}`]);
    }
  }
  const axis = $('historyAxis');
  axis.setAttribute('viewBox', `0 0 ${px} 16`);
  axis.replaceChildren(...ticks.map(([t, label]) => {
    const text = svg('text', { x: Math.min(px - 18, Math.max(18, (t - view.from) / span * px)), y: 12, 'text-anchor': 'middle' });
    text.textContent = label;
    return text;
  }));
}

// "水泵: 今天 3 h 12 min", one line per relay.
function drawToday() {
  const today = historyView.days && historyView.days.find((day) => day.date === historyView.today);
  const list = $('historyToday');
  list.hidden = !today;
  if (!today) return;
  list.replaceChildren(...CHANNELS.map((_, i) => element('li', { text: `${relayTitle(i)}: 今天 ${duration(today.onMs[i])}` })));
}

// The latest changes: when, which relays went on and off, and who switched them.
function drawChanges(entries) {
  $('historyChanges').replaceChildren(...entries.map((entry) => {
    const went = (on) => CHANNELS.map((_, i) => i).filter((i) => entry.after[i] === on && entry.before[i] !== on).map(relayTitle);
    const on = went(true);
    const off = went(false);
    const what = [on.length ? on.join('、') + ' 开' : '', off.length ? off.join('、') + ' 关' : ''].filter((s) => s).join('；');
    const item = element('li', {}, [element('span', { class: 'when', text: moment(Date.parse(entry.at)) }), ' ',
                                    element('span', { class: 'what', text: what || '无变化' }), ' ',
                                    element('span', { class: 'who', text: causeText(entry) })]);
    item.dataset.cause = entry.cause;
    return item;
  }));
}

// Which bar of lane i is told under the lanes, if any: the one that began when it did.
function pickedIndex(i) {
  return picked && picked.lane === i ? historyView.lanes[i].findIndex((bar) => bar.start === picked.start) : -1;
}

// The bar of lane i at the pointer's x (or the nearest within 24 px), or without one
// the bar after the one told; a hover (quiet) over no bar changes nothing.
function pickBar(i, clientX, quiet = false) {
  const view = historyView;
  if (!view) return;
  const bars = view.lanes[i];
  let index = -1;
  if (clientX === null) {
    index = bars.length ? (pickedIndex(i) + 1) % bars.length : -1;
  } else {
    const box = $('lanes').querySelectorAll('.lane svg')[i].getBoundingClientRect();
    const msPerPx = (view.to - view.from) / box.width;
    const t = view.from + (clientX - box.left) * msPerPx;
    let best = 24 * msPerPx;
    bars.forEach((bar, k) => {
      const gap = Math.max(0, bar.start - t, t - bar.end);
      if (gap < best) { best = gap; index = k; }
    });
  }
  if (index < 0 && quiet) return;
  picked = index < 0 ? null : { lane: i, start: bars[index].start };
  $('lanes').querySelectorAll('.lane svg').forEach((lane, k) => {
    lane.querySelectorAll('.bar').forEach((rect, b) => rect.classList.toggle('picked', k === i && b === index));
  });
  showBar(i, bars[index]);
}

// The line under the lanes: the bar's start, end and length, and who switched it on and off.
function showBar(i, bar) {
  const info = $('historyBar');
  if (!bar) {
    info.replaceChildren(element('span', { text: `${relayTitle(i)}：这段时间未开` }));
    return;
  }
  const end = bar.off ? moment(bar.end) : '现在';
  const on = element('span', { class: 'who', text: '开：' + (bar.on ? causeText(bar.on) : '此前已开') });
  const off = element('span', { class: 'who', text: '关：' + (bar.off ? causeText(bar.off) : '仍开着') });
  on.dataset.cause = bar.on ? bar.on.cause : '';
  off.dataset.cause = bar.off ? bar.off.cause : '';
  info.replaceChildren(element('span', { text: `${relayTitle(i)}：${moment(bar.start)} 至 ${end}，${duration(bar.end - bar.start)}` }),
                       on, off);
}

document.addEventListener('DOMContentLoaded', buildHistory);
