// Tolvane's page: shows the window's state as the server streams it and sends every
// change as one command. Every text from the program is set as text, never as markup.
'use strict';

const CHANNELS = ['第一路', '第二路', '第三路', '第四路', '第五路', '第六路', '第七路', '第八路'];
const MODES = [['manual', '手动控制'], ['light_show', '彩灯控制'], ['time_point', '定时控制(时间点)'],
               ['time_period', '定时控制(时间段)']];
const WEEKDAYS = ['一', '二', '三', '四', '五', '六', '日'];
const PERIODS = 3;

const $ = (id) => document.getElementById(id);
let csrf = '';
let state = null;
let events = null;
let retryMs = 500;
let page = 0; // the schedule page shown, 0 … 7
const pending = new Map(); // relay number → the state asked for, until a state event shows it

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

function showError(text) {
  const box = $('error');
  box.textContent = text || '';
  box.hidden = !text;
}

function setLink(kind, text) {
  const link = $('link');
  link.className = 'link ' + kind;
  link.textContent = text;
}

// Sends one command; the answer's state is not drawn: the event stream brings it.
async function send(method, path, body) {
  let response;
  try {
    response = await fetch(path, {
      method, credentials: 'same-origin', cache: 'no-store',
      headers: { 'Content-Type': 'application/json', 'X-Tolvane-CSRF': csrf },
      body: JSON.stringify(body || {}),
    });
  } catch (e) {
    showError('无法连接 Tolvane');
    return false;
  }
  if (response.ok) { showError(''); return true; }
  let text = response.status + ' ' + response.statusText;
  try { const answer = await response.json(); if (answer.error) text = answer.error; } catch (e) { /* not JSON */ }
  if (response.status === 401) { showLogin(); }
  showError(text);
  return false;
}

// ---- building the panels once -------------------------------------------------

function build() {
  const lamps = $('lamps');
  CHANNELS.forEach((name) => lamps.append(element('div', { class: 'lamp' },
    [element('span', { class: 'dot unknown' }), element('span', { text: name })])));

  const modeChoice = $('modeChoice');
  for (const [word, caption] of MODES) {
    const button = element('button', { type: 'button', role: 'radio', text: caption, 'aria-checked': 'false' });
    button.dataset.mode = word;
    button.addEventListener('click', () => send('POST', '/api/mode', { mode: word }));
    modeChoice.append(button);
  }

  const tiles = $('tiles');
  CHANNELS.forEach((name, i) => {
    const tile = element('button', { type: 'button', class: 'tile', 'aria-pressed': 'false' },
      [element('span', { text: name }), element('span', { class: 'dot unknown' }), element('span', { class: 'state', text: '' })]);
    tile.dataset.relay = String(i + 1);
    tile.addEventListener('click', () => tapTile(i + 1, tile));
    tiles.append(tile);
  });
  $('allOn').addEventListener('click', () => send('POST', '/api/all', { on: true }));
  $('allOff').addEventListener('click', () => send('POST', '/api/all', { on: false }));
  $('base').addEventListener('change', (e) => send('PUT', '/api/port', { base: e.target.value }));

  for (const radio of document.querySelectorAll('input[name=pattern]'))
    radio.addEventListener('change', () => send('PUT', '/api/light-show', { pattern: radio.value }));
  $('delay').addEventListener('change', (e) => send('PUT', '/api/light-show', { delay: e.target.value }));
  $('showStart').addEventListener('click', () => send('POST', '/api/light-show/start'));
  $('showStop').addEventListener('click', () => send('POST', '/api/light-show/stop'));

  const rows = $('rows');
  CHANNELS.forEach((name, i) => {
    const row = i + 1;
    const chosen = element('input', { type: 'radio', name: 'tpRow', 'aria-label': name });
    const text = element('input', { type: 'text', maxLength: 32, 'aria-label': name + ' 时间' });
    const off = element('input', { type: 'checkbox' });
    const on = element('input', { type: 'checkbox' });
    chosen.addEventListener('change', () => send('PUT', '/api/time-points/' + row, { chosen: true }));
    text.addEventListener('change', () => send('PUT', '/api/time-points/' + row, { text: text.value }));
    off.addEventListener('change', () => send('PUT', '/api/time-points/' + row, { off: off.checked }));
    on.addEventListener('change', () => send('PUT', '/api/time-points/' + row, { on: on.checked }));
    rows.append(element('div', { class: 'tp' }, [
      element('label', {}, [chosen, ' ' + name]), text,
      element('label', {}, [off, ' 关']), element('label', {}, [on, ' 开'])]));
  });

  const tabs = $('pageTabs');
  CHANNELS.forEach((name, i) => {
    const tab = element('button', { type: 'button', role: 'tab', text: name, 'aria-selected': String(i === page) });
    tab.addEventListener('click', () => { page = i; render(); });
    tabs.append(tab);
  });
  const days = $('days');
  WEEKDAYS.forEach((name, d) => {
    const box = element('input', { type: 'checkbox' });
    box.addEventListener('change', () => {
      const list = state.schedule.pages[page].days.map((day) => day.on);
      list[d] = box.checked;
      send('PUT', '/api/schedule/' + (page + 1), { days: list });
    });
    days.append(element('label', {}, [element('span', { text: name }), box]));
  });
  const periods = $('periods');
  for (let p = 0; p < PERIODS; ++p) {
    const enabled = element('input', { type: 'checkbox', 'aria-label': '时间段' + (p + 1) });
    const from = element('input', { type: 'text', maxLength: 32, 'aria-label': '开始' });
    const to = element('input', { type: 'text', maxLength: 32, 'aria-label': '结束' });
    const change = (field) => {
      const list = [{}, {}, {}];
      list[p] = field;
      send('PUT', '/api/schedule/' + (page + 1), { periods: list });
    };
    enabled.addEventListener('change', () => change({ enabled: enabled.checked }));
    from.addEventListener('change', () => change({ from: from.value }));
    to.addEventListener('change', () => change({ to: to.value }));
    periods.append(element('div', { class: 'period' }, [enabled, from, element('span', { text: '至' }), to]));
  }
  $('arm').addEventListener('click', () => send('POST', '/api/schedule/arm'));
  $('stop').addEventListener('click', () => send('POST', '/api/schedule/stop'));
  $('logout').addEventListener('click', async () => { await send('POST', '/api/logout'); location.reload(); });
  $('login').addEventListener('submit', login);
}

async function tapTile(relay, tile) {
  if (!state || tile.disabled) return;
  const want = !(pending.has(relay) ? pending.get(relay) : state.relays[relay - 1].on);
  pending.set(relay, want);
  tile.classList.add('pending');
  tile.querySelector('.state').textContent = '…';
  if (!await send('POST', '/api/relay/' + relay, { on: want })) {
    pending.delete(relay);
    render();
  }
}

// ---- drawing the state ----------------------------------------------------------

// A field the operator is typing in keeps what is typed.
function setValue(input, value) {
  if (document.activeElement !== input && input.value !== value) input.value = value;
}
function setFlag(input, flag) {
  input.checked = flag.on;
  input.disabled = !flag.enabled;
}
function setText(input, text) {
  setValue(input, text.text);
  input.disabled = !text.enabled;
}

function render() {
  if (!state) return;
  const outputs = state.outputs;
  const bit = (n) => outputs !== null && ((outputs >> n) & 1) === 1;

  // The status lamps count from D0, as the window's do.
  $('lamps').querySelectorAll('.dot').forEach((dot, i) => {
    dot.className = 'dot' + (outputs === null ? ' unknown' : bit(i) ? ' on' : '');
  });
  $('base').value = state.base;

  for (const button of $('modeChoice').children)
    button.setAttribute('aria-checked', String(button.dataset.mode === state.mode));
  for (const section of ['manual', 'lightShow', 'timePoints', 'schedule'])
    $(section).classList.toggle('inactive', MODES[['manual', 'lightShow', 'timePoints', 'schedule'].indexOf(section)][0] !== state.mode);

  // A manual tile shows the bit it switches: channel one is D7.
  [...$('tiles').children].forEach((tile, i) => {
    const relay = i + 1;
    const box = state.relays[i];
    const lit = bit(7 - i);
    if (pending.has(relay) && box.on === pending.get(relay) && lit === box.on) pending.delete(relay);
    tile.classList.toggle('pending', pending.has(relay));
    tile.classList.toggle('lit', lit);
    tile.setAttribute('aria-pressed', String(box.on));
    tile.disabled = !box.enabled;
    tile.querySelector('.dot').className = 'dot' + (outputs === null ? ' unknown' : lit ? ' on' : '');
    tile.querySelector('.state').textContent = pending.has(relay) ? '…' : (lit ? '开' : '关');
  });
  $('allOn').disabled = $('allOff').disabled = !state.allOnOffEnabled;

  const show = state.lightShow;
  for (const radio of document.querySelectorAll('input[name=pattern]')) {
    radio.checked = radio.value === show.pattern;
    radio.disabled = state.mode !== 'light_show' || show.running;
  }
  setText($('delay'), show.delay);
  $('showStart').disabled = !show.enabled;
  $('showStop').disabled = !show.running;

  [...$('rows').children].forEach((row, i) => {
    const tp = state.timePoints[i];
    const [chosen, text, off, on] = row.querySelectorAll('input');
    setFlag(chosen, tp.chosen);
    setText(text, tp.text);
    setFlag(off, tp.off);
    setFlag(on, tp.on);
  });

  [...$('pageTabs').children].forEach((tab, i) => tab.setAttribute('aria-selected', String(i === page)));
  const shown = state.schedule.pages[page];
  [...$('days').querySelectorAll('input')].forEach((box, d) => setFlag(box, shown.days[d]));
  [...$('periods').children].forEach((row, p) => {
    const [enabled, from, to] = row.querySelectorAll('input');
    setFlag(enabled, shown.periods[p].enabled);
    setText(from, shown.periods[p].from);
    setText(to, shown.periods[p].to);
  });
  $('arm').disabled = !state.schedule.armEnabled;
  $('stop').disabled = !state.schedule.stopEnabled;
  $('armed').textContent = state.schedule.armed ? '已设定' : '';
}

// ---- session and event stream ----------------------------------------------------

function showLogin() {
  if (events) { events.close(); events = null; }
  $('panels').hidden = true;
  $('login').hidden = false;
  setLink('down', '请登录');
}

async function login(e) {
  e.preventDefault();
  const response = await fetch('/api/login', {
    method: 'POST', credentials: 'same-origin', cache: 'no-store',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ password: $('password').value }),
  });
  let answer = {};
  try { answer = await response.json(); } catch (err) { /* not JSON */ }
  $('password').value = '';
  if (!response.ok) { showError(answer.error || String(response.status)); return; }
  showError('');
  csrf = answer.csrf;
  $('login').hidden = true;
  $('logout').hidden = false;
  connect();
}

// Asks for the session's token (a restarted program has a new one), then listens.
async function start() {
  let response;
  try {
    response = await fetch('/api/session', { credentials: 'same-origin', cache: 'no-store' });
  } catch (e) {
    return reconnectLater();
  }
  let answer = {};
  try { answer = await response.json(); } catch (e) { /* not JSON */ }
  if (response.status === 401) return showLogin();
  if (!response.ok) return reconnectLater();
  csrf = answer.csrf;
  $('logout').hidden = !answer.login;
  connect();
}

function connect() {
  if (events) events.close();
  events = new EventSource('/events');
  events.addEventListener('open', () => { retryMs = 500; setLink('up', '已连接'); });
  events.addEventListener('state', (e) => {
    state = JSON.parse(e.data);
    if (state.clock) $('clock').textContent = state.clock;
    $('panels').hidden = false;
    render();
  });
  events.addEventListener('clock', (e) => { $('clock').textContent = JSON.parse(e.data)[0]; });
  events.addEventListener('error', () => {
    events.close();
    events = null;
    reconnectLater();
  });
}

function reconnectLater() {
  setLink('down', '连接中断，正在重新连接…');
  setTimeout(start, retryMs);
  retryMs = Math.min(retryMs * 2, 5000);
}

document.addEventListener('DOMContentLoaded', () => { build(); start(); });
