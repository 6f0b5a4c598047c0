// Tolvane's page: shows the relay box's state as the server streams it and sends every
// change as one command. Every text from the program is set as text, never as markup.
//
// One numbering throughout: 第一路 is relay 1 of the API, data line D7, and so on to
// 第八路 on D0. Tiles, lamps, time-point rows and schedule tabs all count that way.
//
// Commands go out one at a time, in the order they were made: the next is sent when
// the previous one's answer came, so the port ends as the last tap says.
//
// One browser's tabs share one event stream: the tab holding the 'tolvane-events'
// lock opens it and passes every event on over the 'tolvane' channel. A tab that has
// not heard that tab for a while (a phone may freeze a tab in the background) opens a
// stream of its own until it hears it again.
'use strict';

const CHANNELS = ['第一路', '第二路', '第三路', '第四路', '第五路', '第六路', '第七路', '第八路'];
const MODES = [['manual', '手动控制'], ['light_show', '彩灯控制'], ['time_point', '定时控制(时间点)'],
               ['time_period', '定时控制(时间段)']];
const MODE_PANELS = { manual: 'manual', light_show: 'lightShow', time_point: 'timePoints', time_period: 'schedule' };
const WEEKDAYS = ['一', '二', '三', '四', '五', '六', '日'];
const PERIODS = 3;
const NO_LINK = '无法连接 Tolvane';

// 第n路 (0-based i) drives data line D(7-i).
const lineOf = (i) => 7 - i;
// The window's schedule page p (1 … 8) drives D(p-1): the tab of 第n路 edits page 9-n.
const schedulePageOf = (i) => 8 - i;

const $ = (id) => document.getElementById(id);
let csrf = '';
let state = null;
let signedIn = false; // this tab has a session
let live = false;     // the event stream (this tab's or the leader's) is up
let leader = false;   // this tab holds the lock and with it the event stream
let standIn = false;  // this tab keeps a stream of its own while the lock holder is silent
let heardAt = 0;      // when the lock holder last spoke, in performance.now() time
let relayDown = false;  // the tab with the stream said it is down: silence is expected
let channel = null;   // the other tabs of this browser, where shared
let events = null;
let retryMs = 500;
let retryTimer = 0;
let shownPage = 8; // the window's schedule page shown: that of 第一路

function element(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') node.textContent = value;
    else if (key === 'class') node.className = value;
    else if (key.startsWith('aria-') || key === 'role') node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) node.append(child);
  return node;
}

// ---- errors: one at a time, under the control that caused it -----------------------

// The element the error goes after: the grid line of a tile, else the control's line.
function errorAnchor(control) {
  const cell = control && control.closest('.cell');
  if (cell) {
    let last = cell;
    for (let next = cell.nextElementSibling; next; next = next.nextElementSibling) {
      if (!next.classList.contains('cell')) continue;
      if (next.offsetTop !== cell.offsetTop) break;
      last = next;
    }
    return last;
  }
  return (control && control.closest('.line')) || null;
}

function showError(text, control) {
  const box = $('error');
  if (!text) { box.hidden = true; box.textContent = ''; return; }
  const anchor = errorAnchor(control);
  if (anchor) anchor.after(box); else document.querySelector('header').after(box);
  box.textContent = text;
  box.hidden = false;
}

function setLink(kind, text) {
  const link = $('link');
  link.className = 'link ' + kind;
  link.textContent = text;
}

// ---- commands: one at a time, in order ----------------------------------------------

const queue = [];        // commands not sent yet, oldest first
let inFlight = null;     // the command on the wire
const marks = new Map(); // control → { value, command }: what it shows until its command is answered

// Queues a command. body is an object or a function that makes it when the command is
// sent, from the state the commands before it left. shows lists [control, value]: what
// each control shows meanwhile.
function command(control, method, path, body, shows = []) {
  const entry = { control, method, path, body };
  for (const [target, value] of shows) marks.set(target, { value, command: entry });
  queue.push(entry);
  render();
  pump();
}

function unmark(entry) {
  for (const [target, mark] of marks) if (mark.command === entry) marks.delete(target);
}

// Drops what was queued: it was made on a view that turned out wrong.
function dropQueue() {
  queue.length = 0;
  for (const [target, mark] of marks) if (mark.command !== inFlight) marks.delete(target);
}

async function pump() {
  if (inFlight) return;
  while (queue.length) {
    inFlight = queue.shift();
    const entry = inFlight;
    const answer = await send(entry);
    unmark(entry);
    inFlight = null;
    if (answer.ok) {
      showError('');
      if (answer.state) applyState(answer.state);
      continue;
    }
    // A refusal: the controls show the last known state again, the error sits next
    // to the control that caused it, and what was queued after it is not sent.
    dropQueue();
    render();
    showError(answer.error, entry.control);
    if (answer.status === 401) start();
  }
  render();
}

async function post(entry) {
  const body = typeof entry.body === 'function' ? entry.body() : entry.body;
  return fetch(entry.path, {
    method: entry.method, credentials: 'same-origin', cache: 'no-store',
    headers: { 'Content-Type': 'application/json', 'X-Tolvane-CSRF': csrf },
    body: JSON.stringify(body || {}),
  });
}

// Sends one command: { ok, state } or { ok: false, status, error }.
async function send(entry) {
  let response;
  try {
    response = await post(entry);
    // A restarted program has a new token: asked for once, then the command again.
    if (response.status === 403 && await refreshSession()) response = await post(entry);
  } catch (e) {
    return { ok: false, status: 0, error: NO_LINK };
  }
  let answer = null;
  try { answer = await response.json(); } catch (e) { /* not JSON */ }
  if (response.ok) return { ok: true, state: answer && answer.relays ? answer : null };
  const error = answer && answer.error ? answer.error : response.status + ' ' + response.statusText;
  return { ok: false, status: response.status, error };
}

// ---- building the panels once -------------------------------------------------------

function check(type, props, caption) {
  const input = element('input', { type, ...props });
  return [input, element('label', { class: 'check' }, [input, element('span', { text: caption })])];
}

// A time's entry with room beneath for its sun time's hint.
function timeField(input) {
  return element('span', { class: 'time' }, [input, element('span', { class: 'sun', hidden: true })]);
}

function build() {
  const lamps = $('lamps');
  CHANNELS.forEach((name, i) => lamps.append(element('li', { class: 'lamp' }, [
    element('span', { class: 'dot unknown', 'aria-hidden': 'true' }),
    element('span', { class: 'name', text: name }),
    element('span', { class: 'sub' }, [element('span', { class: 'bit', text: 'D' + lineOf(i) }), ' ',
                                       element('span', { class: 'word', text: '' })])])));

  const modeChoice = $('modeChoice');
  for (const [word, caption] of MODES) {
    const button = element('button', { type: 'button', role: 'radio', text: caption, 'aria-checked': 'false' });
    button.dataset.mode = word;
    button.addEventListener('click', () => command(button, 'POST', '/api/mode', { mode: word }));
    modeChoice.append(button);
  }

  const tiles = $('tiles');
  CHANNELS.forEach((name, i) => {
    const tile = element('button', { type: 'button', class: 'tile', 'aria-pressed': 'false', 'aria-label': name }, [
      element('span', { class: 'top' }, [element('span', { class: 'title', text: name }),
                                         element('span', { class: 'sub' }, [element('span', { class: 'caption' }),
                                                                            element('span', { class: 'bit', text: 'D' + lineOf(i) })])]),
      element('span', { class: 'bottom' }, [element('span', { class: 'dot unknown' }), element('span', { class: 'state', text: '' }),
                                            element('span', { class: 'pulsing', text: '点动中', hidden: true })])]);
    tile.dataset.relay = String(i + 1);
    tile.addEventListener('click', () => tapTile(i + 1, tile));
    // Beside the tile, not in it: a button holds no other button.
    const pulse = element('button', { type: 'button', class: 'pulse', hidden: true });
    pulse.addEventListener('click', () =>
      command(pulse, 'POST', '/api/relay/' + (i + 1), { on: true, for_ms: state.relays[i].pulseMs }));
    tiles.append(element('div', { class: 'cell' }, [tile, pulse]));
  });
  buildRelaySettings();
  $('allOn').addEventListener('click', (e) => command(e.currentTarget, 'POST', '/api/all', { on: true }));
  $('allOff').addEventListener('click', (e) => command(e.currentTarget, 'POST', '/api/all', { on: false }));
  const base = $('base');
  base.addEventListener('change', () => command(base, 'PUT', '/api/port', { base: base.value }, [[base, base.value]]));

  for (const radio of document.querySelectorAll('input[name=pattern]'))
    radio.addEventListener('change', () => command(radio, 'PUT', '/api/light-show', { pattern: radio.value }, [[radio, true]]));
  const delay = $('delay');
  delay.addEventListener('change', () => command(delay, 'PUT', '/api/light-show', { delay: delay.value }, [[delay, delay.value]]));
  $('showStart').addEventListener('click', (e) => command(e.currentTarget, 'POST', '/api/light-show/start'));
  $('showStop').addEventListener('click', (e) => command(e.currentTarget, 'POST', '/api/light-show/stop'));

  const rows = $('rows');
  CHANNELS.forEach((name, i) => {
    const path = '/api/time-points/' + (i + 1);
    const [chosen, chosenLabel] = check('radio', { name: 'tpRow', 'aria-label': name + ' 时间点' }, name);
    chosenLabel.append(element('span', { class: 'bit', text: 'D' + lineOf(i) }));
    const text = element('input', { type: 'text', maxLength: 32, 'aria-label': name + ' 时间' });
    const [off, offLabel] = check('checkbox', { 'aria-label': name + ' 关' }, '关');
    const [on, onLabel] = check('checkbox', { 'aria-label': name + ' 开' }, '开');
    chosen.addEventListener('change', () => command(chosen, 'PUT', path, { chosen: true }, [[chosen, true]]));
    text.addEventListener('change', () => command(text, 'PUT', path, { text: text.value }, [[text, text.value]]));
    off.addEventListener('change', () => command(off, 'PUT', path, { off: off.checked }, [[off, off.checked]]));
    on.addEventListener('change', () => command(on, 'PUT', path, { on: on.checked }, [[on, on.checked]]));
    rows.append(element('div', { class: 'tp line' }, [chosenLabel, timeField(text), offLabel, onLabel]));
  });

  const tabs = $('pageTabs');
  CHANNELS.forEach((name, i) => {
    const tab = element('button', { type: 'button', role: 'tab', 'aria-label': name + ' 时间段', 'aria-selected': 'false' },
                        [element('span', { text: name }), element('span', { class: 'bit', text: 'D' + lineOf(i) })]);
    tab.dataset.page = String(schedulePageOf(i));
    tab.addEventListener('click', () => { shownPage = schedulePageOf(i); render(); });
    tabs.append(tab);
  });
  const days = $('days');
  WEEKDAYS.forEach((name, d) => {
    const box = element('input', { type: 'checkbox', 'aria-label': '星期' + name });
    box.addEventListener('change', () => {
      const page = shownPage;
      const want = box.checked;
      // The whole week is sent: made when sent, from the days the commands before left.
      command(box, 'PUT', '/api/schedule/' + page, () => {
        const list = state.schedule.pages[page - 1].days.map((day) => day.on);
        list[d] = want;
        return { days: list };
      }, [[box, want]]);
    });
    days.append(element('label', { class: 'check day' }, [element('span', { text: name }), box]));
  });
  const periods = $('periods');
  for (let p = 0; p < PERIODS; ++p) {
    const name = '时间段' + (p + 1);
    const [enabled, enabledLabel] = check('checkbox', { 'aria-label': name }, String(p + 1));
    const from = element('input', { type: 'text', maxLength: 32, 'aria-label': name + ' 开始' });
    const to = element('input', { type: 'text', maxLength: 32, 'aria-label': name + ' 结束' });
    const change = (control, field, value) => {
      const page = shownPage;
      const list = [{}, {}, {}];
      list[p] = { [field]: value };
      command(control, 'PUT', '/api/schedule/' + page, { periods: list }, [[control, value]]);
    };
    enabled.addEventListener('change', () => change(enabled, 'enabled', enabled.checked));
    from.addEventListener('change', () => change(from, 'from', from.value));
    to.addEventListener('change', () => change(to, 'to', to.value));
    periods.append(element('div', { class: 'period line' },
                           [enabledLabel, timeField(from), element('span', { text: '至' }), timeField(to)]));
  }
  // A period whose end is before its start runs on into the next morning.
  const [overnight, overnightLabel] = check('checkbox', { id: 'overnight' }, '时间段可跨午夜（结束早于开始时到次日结束）');
  overnight.addEventListener('change', () => {
    const want = overnight.checked;
    command(overnight, 'PUT', '/api/schedule/' + shownPage, { overnight: want }, [[overnight, want]]);
  });
  $('overnightLine').append(overnightLabel);
  $('arm').addEventListener('click', (e) => command(e.currentTarget, 'POST', '/api/schedule/arm'));
  $('stop').addEventListener('click', (e) => command(e.currentTarget, 'POST', '/api/schedule/stop'));
  $('logout').addEventListener('click', logout);
  $('login').addEventListener('submit', login);
}

// Per relay: the name its tile shows and its pulse button's length.
function buildRelaySettings() {
  CHANNELS.forEach((name, i) => {
    const path = '/api/relay/' + (i + 1);
    const title = element('input', { type: 'text', placeholder: '名称', autocomplete: 'off', 'aria-label': name + ' 名称' });
    const length = element('input', { type: 'text', inputMode: 'numeric', maxLength: 8, placeholder: '点动 ms',
                                      'aria-label': name + ' 点动时长(ms)' });
    title.addEventListener('change', () => command(title, 'PUT', path, { name: title.value }, [[title, title.value]]));
    length.addEventListener('change', () => {
      const text = length.value.trim();
      if (!/^\d*$/.test(text)) { showError('点动时长须为整数毫秒，留空为不设点动', length); return; }
      command(length, 'PUT', path, { pulseMs: Number(text) }, [[length, text]]);
    });
    $('relayNames').append(element('div', { class: 'named line' }, [
      element('span', {}, [name, ' ', element('span', { class: 'bit', text: 'D' + lineOf(i) })]), title, length]));
  });
}

function tapTile(relay, tile) {
  if (!state || tile.disabled) return;
  const mark = marks.get(tile);
  const want = !(mark ? mark.value : state.relays[relay - 1].on);
  command(tile, 'POST', '/api/relay/' + relay, { on: want }, [[tile, want]]);
}

// ---- drawing the state ----------------------------------------------------------------

// What a control shows: what its queued command asks for, else the state's value. A
// radio button is off while another of its group waits to be chosen.
function shown(control, value) {
  const mark = marks.get(control);
  if (mark) return mark.value;
  if (control.type === 'radio') {
    for (const other of marks.keys()) if (other.type === 'radio' && other.name === control.name) return false;
  }
  return value;
}
// A field the operator is typing in keeps what is typed.
function setValue(input, value) {
  if (document.activeElement !== input && input.value !== value) input.value = value;
}
function setFlag(input, flag) {
  input.checked = shown(input, flag.on);
  input.disabled = !flag.enabled;
}
function setText(input, text) {
  setValue(input, shown(input, text.text));
  input.disabled = !text.enabled;
  const hint = input.nextElementSibling;
  if (hint && hint.classList.contains('sun')) setSun(hint, text.sun);
}
// Under a sun time ("日落+00:30"): its clock time today, or that the sun does not get there today.
function setSun(hint, sun) {
  hint.hidden = !sun;
  if (sun) hint.textContent = sun.today ? '今天 ' + sun.today.slice(0, 5) : '今天无';
}
// A lamp or tile: a filled dot and 开 when on, a hollow one and 关 when off.
function drawDot(dot, word, known, on) {
  dot.className = 'dot' + (!known ? ' unknown' : on ? ' on' : '');
  word.textContent = !known ? '未知' : on ? '开' : '关';
}

// A tile's name (its caption, small, beside it), its running pulse and its pulse button.
function drawRelay(tile, caption, box) {
  const name = box.name || '';
  tile.querySelector('.title').textContent = name || caption;
  tile.querySelector('.caption').textContent = name ? caption + ' ' : '';
  tile.setAttribute('aria-label', name ? caption + ' ' + name : caption);
  tile.querySelector('.pulsing').hidden = !box.pulse;
  const pulse = tile.nextElementSibling;
  const label = '点动 ' + (box.pulseMs || 0) / 1000 + ' s';
  pulse.hidden = !box.pulseMs;
  pulse.textContent = label;
  pulse.setAttribute('aria-label', caption + ' ' + label);
  pulse.disabled = !box.enabled;
}

function render() {
  if (!state) return;
  const outputs = state.outputs;
  const known = outputs !== null && outputs !== undefined;
  const bit = (n) => known && ((outputs >> n) & 1) === 1;

  $('lamps').querySelectorAll('.lamp').forEach((lamp, i) => {
    const on = bit(lineOf(i));
    lamp.classList.toggle('lit', on);
    drawDot(lamp.querySelector('.dot'), lamp.querySelector('.word'), known, on);
  });
  $('base').value = shown($('base'), state.base);

  for (const button of $('modeChoice').children)
    button.setAttribute('aria-checked', String(button.dataset.mode === state.mode));
  for (const [mode, panel] of Object.entries(MODE_PANELS))
    $(panel).classList.toggle('inactive', mode !== state.mode);

  // A tile shows the line it switches; dashed while its command is on its way.
  $('tiles').querySelectorAll('.tile').forEach((tile, i) => {
    const box = state.relays[i];
    const lit = bit(lineOf(i));
    const pending = marks.has(tile);
    tile.classList.toggle('pending', pending);
    tile.classList.toggle('lit', lit);
    tile.setAttribute('aria-pressed', String(box.on));
    tile.disabled = !box.enabled;
    drawDot(tile.querySelector('.dot'), tile.querySelector('.state'), known, lit);
    if (pending) tile.querySelector('.state').textContent = '…';
    drawRelay(tile, CHANNELS[i], box);
  });
  $('relayNames').querySelectorAll('.named').forEach((row, i) => {
    const [title, length] = row.querySelectorAll('input');
    setValue(title, shown(title, state.relays[i].name || ''));
    setValue(length, shown(length, state.relays[i].pulseMs ? String(state.relays[i].pulseMs) : ''));
  });
  $('allOn').disabled = $('allOff').disabled = !state.allOnOffEnabled;

  const show = state.lightShow;
  for (const radio of document.querySelectorAll('input[name=pattern]')) {
    radio.checked = shown(radio, radio.value === show.pattern);
    radio.disabled = state.mode !== 'light_show' || show.running;
  }
  setText($('delay'), show.delay);
  $('showStart').disabled = !show.enabled;
  $('showStop').disabled = !show.running;

  $('rows').querySelectorAll('.tp').forEach((row, i) => {
    const tp = state.timePoints[i];
    const [chosen, text, off, on] = row.querySelectorAll('input');
    setFlag(chosen, tp.chosen);
    setText(text, tp.text);
    setFlag(off, tp.off);
    setFlag(on, tp.on);
  });

  for (const tab of $('pageTabs').children)
    tab.setAttribute('aria-selected', String(Number(tab.dataset.page) === shownPage));
  const page = state.schedule.pages[shownPage - 1];
  $('days').querySelectorAll('input').forEach((box, d) => setFlag(box, page.days[d]));
  setFlag($('overnight'), page.overnight);
  $('periods').querySelectorAll('.period').forEach((row, p) => {
    const [enabled, from, to] = row.querySelectorAll('input');
    setFlag(enabled, page.periods[p].enabled);
    setText(from, page.periods[p].from);
    setText(to, page.periods[p].to);
  });
  $('arm').disabled = !state.schedule.armEnabled;
  $('stop').disabled = !state.schedule.stopEnabled;
  $('armed').textContent = state.schedule.armed ? '已设定' : '';
}

function applyState(next) {
  state = next;
  if (state.clock) $('clock').textContent = state.clock;
  $('panels').hidden = false;
  render();
  historyFollow(next);
}

// Up: the controls take taps. Down: all of them are disabled until the stream is back,
// and an error left from the loss goes with the reconnection.
function setLive(up) {
  const was = live;
  live = up;
  $('controls').disabled = !up;
  $('panels').classList.toggle('offline', !up);
  if (up) {
    setLink('up', '已连接');
    if (!was) showError('');
  } else if (signedIn) {
    setLink('down', '连接中断，正在重新连接…');
  }
}

// ---- session ------------------------------------------------------------------------

// Without a session: the password form when the program has a password, else a word on
// how to open the page with the login address.
function signedOut(answer) {
  const was = signedIn;
  signedIn = false;
  standIn = false;
  state = null;
  closeStream();
  setLive(false);
  dropQueue();
  $('panels').hidden = true;
  const withPassword = Boolean(answer && answer.login);
  $('login').hidden = !withPassword;
  $('linkNote').hidden = withPassword;
  $('linkNote').textContent = '请用 Tolvane 启动时给出的登录地址打开本页。这个地址也写在运行 Tolvane 的电脑上的文件 '
    + '$XDG_RUNTIME_DIR/tolvane/web-' + (location.port || (location.protocol === 'https:' ? '443' : '80')) + '.url 里。';
  setLink('down', withPassword ? '请登录' : '未登录');
  if (was && leader) tell({ type: 'signed-out' });
}

async function login(e) {
  e.preventDefault();
  let response;
  try {
    response = await fetch('/api/login', {
      method: 'POST', credentials: 'same-origin', cache: 'no-store',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: $('password').value }),
    });
  } catch (err) {
    showError(NO_LINK, $('login'));
    return;
  }
  let answer = {};
  try { answer = await response.json(); } catch (err) { /* not JSON */ }
  $('password').value = '';
  if (!response.ok) { showError(answer.error || String(response.status), $('login')); return; }
  showError('');
  start();
}

async function logout() {
  try {
    await fetch('/api/logout', {
      method: 'POST', credentials: 'same-origin', cache: 'no-store',
      headers: { 'Content-Type': 'application/json', 'X-Tolvane-CSRF': csrf }, body: '{}',
    });
  } catch (e) { /* the reload shows what is left */ }
  tell({ type: 'signed-out' });
  location.reload();
}

async function askSession() {
  const response = await fetch('/api/session', { credentials: 'same-origin', cache: 'no-store' });
  let answer = {};
  try { answer = await response.json(); } catch (e) { /* not JSON */ }
  return { response, answer };
}

// A new token after the program restarted; true when there is one.
async function refreshSession() {
  try {
    const { response, answer } = await askSession();
    if (response.ok && answer.csrf) { csrf = answer.csrf; return true; }
  } catch (e) { /* the stream notices the program is gone */ }
  return false;
}

// Asks for the session's token (a restarted program has a new one), then listens: the
// leader on the stream, any other tab on the channel.
async function start() {
  clearTimeout(retryTimer);
  let response, answer;
  try {
    ({ response, answer } = await askSession());
  } catch (e) {
    return reconnectLater();
  }
  if (response.status === 401) return signedOut(answer);
  if (!response.ok) return reconnectLater();
  csrf = answer.csrf;
  $('logout').hidden = !answer.login;
  $('login').hidden = true;
  $('linkNote').hidden = true;
  const was = signedIn;
  signedIn = true;
  if (!live) setLink('', '连接中…');
  if (!was) tell({ type: 'signed-in' });
  if (leader || standIn) {
    openStream();
  } else {
    heardAt = performance.now();
    tell({ type: 'hello' });
  }
}

// Only a tab with a stream of its own retries; the other tabs hear from the leader.
function reconnectLater() {
  setLive(false);
  if (signedIn || !state) setLink('down', '连接中断，正在重新连接…');
  if (!leader && !standIn) return;
  clearTimeout(retryTimer);
  retryTimer = setTimeout(start, retryMs);
  retryMs = Math.min(retryMs * 2, 5000);
}

// ---- the event stream, shared by the tabs of one browser -------------------------------

function tell(message) {
  if (channel) channel.postMessage({ ...message, leader, streaming: leader || standIn });
}

function openStream() {
  if (events) return;
  events = new EventSource('/events');
  events.addEventListener('state', (e) => {
    retryMs = 500;
    const next = JSON.parse(e.data);
    applyState(next);
    setLive(true);
    tell({ type: 'state', state: next, up: true });
  });
  events.addEventListener('clock', (e) => {
    const clock = JSON.parse(e.data)[0];
    $('clock').textContent = clock;
    tell({ type: 'clock', clock });
  });
  events.addEventListener('error', () => {
    closeStream();
    tell({ type: 'link', up: false });
    reconnectLater();
  });
}

function closeStream() {
  if (events) { events.close(); events = null; }
}

// What the leader says, as this tab's own stream would have.
function follow(up) {
  if (up && !live) refreshSession();
  setLive(up);
  if (!up) setLink('down', '连接中断，正在重新连接…');
}

function hear(message) {
  if (message.streaming) {
    heardAt = performance.now();
    if (message.type === 'state' || message.type === 'link') relayDown = !message.up;
  }
  if (message.leader && standIn) { standIn = false; closeStream(); }
  // A tab with a stream of its own takes its events from there.
  const relayed = !leader && !standIn;
  switch (message.type) {
  case 'hello':
    if ((leader || standIn) && state) tell({ type: 'state', state, up: live });
    else if (leader || standIn) tell({ type: 'link', up: live });
    break;
  case 'state':
    if (!relayed) break;
    if (!signedIn) { start(); break; }
    applyState(message.state);
    follow(message.up);
    break;
  case 'clock':
    if (relayed) $('clock').textContent = message.clock;
    break;
  case 'link':
    if (relayed && signedIn) follow(message.up);
    break;
  case 'signed-in':
    if (!signedIn) start();
    break;
  case 'signed-out':
    start();
    break;
  }
}

// The tab that gets the lock holds it while it lives and keeps the stream; when it
// closes, the next tab in line gets the lock. Without locks or channels, every tab
// has its own stream.
function elect() {
  if (!navigator.locks || !window.BroadcastChannel) {
    leader = true;
    return;
  }
  channel = new BroadcastChannel('tolvane');
  channel.addEventListener('message', (e) => hear(e.data));
  navigator.locks.request('tolvane-events', () => {
    leader = true;
    standIn = false;
    if (signedIn) openStream();
    return new Promise(() => {});
  });
  // A tab with a stream relays the clock every second: six seconds of silence while
  // its stream is up means it cannot speak.
  setInterval(() => {
    if (!leader && !standIn && signedIn && !relayDown && performance.now() - heardAt > 6000) {
      standIn = true;
      closeStream();
      openStream();
    }
  }, 2000);
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && !signedIn) start();
});

document.addEventListener('DOMContentLoaded', () => {
  build();
  setLive(false);
  elect();
  start();
});
