// Debian's Chromium on the real program, headless on the virtual port, at a phone's
// 390×844, opened with the login address the program writes at start: a tapped tile
// switches the port and lights; without a history the history view says so in one
// line; a change made elsewhere is followed; lamps and tiles count the channels alike;
// taps made in one burst reach the port in their order; a refused command leaves its
// control as it was and says why next to it; a relay named with markup shows the name
// as text; its pulse button pulses it; a sun time typed on the page shows its clock
// time today beneath its entry, and with no place for the box is refused beside it; a
// schedule page edited on the phone reaches the window and arms; every control is
// named and big enough to tap, on a phone and a desktop alike; while the program is
// away the controls are disabled, and once it is back nothing stale is left; ten tabs
// share one event stream, also when the tab that holds it closes. Then the figures:
// tap to lit tile over 200 taps, an API request on a kept-alive connection, five idle
// pages.
// Usage: node browser_test.js TOLVANE WINIO_DIR WORK [SCREENSHOT]
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');
const { check, finish, wait, freePort, apiClient } = require('./browser_support');

const [tolvanePath, winioDir, work, screenshot] = process.argv.slice(2);
let program = null;
let port = 0;
let loginUrl = '';
let cookie = '';
let token = '';



const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const api = apiClient(() => ({ port, cookie, token }), agent);

// The login address's session cookie, as a browser would keep it from the redirect.
function signIn(url) {
  return new Promise((resolve, reject) => {
    http.get(url, { agent: false }, (response) => {
      response.resume();
      const set = (response.headers['set-cookie'] || []).find((c) => c.startsWith('tolvane_session='));
      if (response.statusCode !== 303 || !set) reject(new Error(`the login address answered ${response.statusCode}`));
      else resolve(set.split(';')[0]);
    }).on('error', reject);
  });
}

// Starts the program and signs in with the login address it wrote, a new one each start.
// The box stands at place ("LAT,LON", none: null) on Berlin's clocks, for its sun times.
async function startProgram(place = '52.52,13.405') {
  const linkFile = path.join(work, 'tolvane', `web-${port}.url`);
  const before = fs.existsSync(linkFile) ? fs.readFileSync(linkFile, 'utf8') : '';
  program = spawn(tolvanePath, ['--headless', '--web', `127.0.0.1:${port}`, ...(place ? ['--location', place] : [])], {
    env: { ...process.env, TZ: 'Europe/Berlin', LD_LIBRARY_PATH: winioDir, XDG_RUNTIME_DIR: work,
           TOLVANE_VPORT_STATE: path.join(work, 'port.state'), TOLVANE_VPORT_TRACE: path.join(work, 'port.trace') },
    stdio: ['ignore', 'ignore', fs.openSync(path.join(work, 'tolvane.err'), 'a')],
  });
  for (let i = 0; i < 100; ++i) {
    const written = fs.existsSync(linkFile) ? fs.readFileSync(linkFile, 'utf8').trim() : '';
    if (written && written !== before.trim()) {
      try {
        loginUrl = written;
        cookie = await signIn(loginUrl);
        token = (await api('GET', '/api/session')).json.csrf;
        return;
      } catch (e) { /* not listening yet */ }
    }
    await wait(50);
  }
  throw new Error('tolvane did not start or wrote no login address');
}

async function stopProgram() {
  const ended = new Promise((r) => program.once('exit', r));
  program.kill('SIGTERM');
  await ended;
}

// The last byte written to the data register at 0x378, from the port's trace.
function lastWrite() {
  const lines = fs.readFileSync(path.join(work, 'port.trace'), 'utf8').trim().split('\n');
  for (let i = lines.length - 1; i >= 0; --i) {
    const f = lines[i].split(' ');
    if (f[2] === 'W' && f[3] === '0x378') return parseInt(f[5], 16);
  }
  return null;
}

function percentile(list, p) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(p / 100 * sorted.length) - 1)];
}

function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}
function rssKiB(pid) {
  return Number(fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * 4;
}
// Established TCP connections to the program's port, as the kernel lists them.
function connectionsToProgram() {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  return fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .filter((line) => { const f = line.trim().split(/\s+/); return f[1] && f[1].endsWith(':' + hex) && f[3] === '01'; }).length;
}

// In every tab, before the page's own script: each command the page sends and its
// answer's status, and each event stream it opens.
function watchPage() {
  const seen = { pending: 0, answers: [], streams: [] };
  window.__seen = seen;
  const fetchPage = window.fetch;
  window.fetch = function (input, init) {
    const method = (init && init.method) || 'GET';
    const answer = fetchPage.apply(this, arguments);
    if (method === 'GET') return answer;
    seen.pending++;
    const url = String(input);
    return answer.then((r) => { seen.pending--; seen.answers.push({ method, url, status: r.status }); return r; },
                       (e) => { seen.pending--; seen.answers.push({ method, url, status: 0 }); throw e; });
  };
  const PageEventSource = window.EventSource;
  window.EventSource = function (...args) { const stream = new PageEventSource(...args); seen.streams.push(stream); return stream; };
  window.EventSource.prototype = PageEventSource.prototype;
}

const answered = (page) => page.evaluate(() => window.__seen.answers.length);
// Waits until count more commands than before have been answered and none is open.
const commandsDone = (page, before, count) => page.waitForFunction((n) => window.__seen.pending === 0 &&
  window.__seen.answers.length >= n, { timeout: 5000 }, before + count);
const lastAnswers = (page, count) => page.evaluate((n) => window.__seen.answers.slice(-n), count);

const tileLit = (page, n) => page.$eval(`.tile[data-relay="${n}"]`, (t) => t.classList.contains('lit') && !t.classList.contains('pending'));
const waitTile = (page, n, lit, timeout = 5000) => page.waitForFunction((n, lit) => {
  const t = document.querySelector(`.tile[data-relay="${n}"]`);
  return t.classList.contains('lit') === lit && !t.classList.contains('pending');
}, { timeout, polling: 'mutation' }, n, lit);
const timePointRow = (row) => `document.querySelectorAll('#rows .tp')[${row - 1}]`;

// The smallest shown element whose text holds text, and its distance in CSS px from
// the target (0 when they overlap); null when no such element is shown.
function distanceOfText(text, target) {
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const holders = [...document.querySelectorAll('body *')].filter((e) => shown(e) && e.textContent.includes(text));
  const holder = holders.find((e) => ![...e.children].some((c) => holders.includes(c)));
  if (!holder) return null;
  const a = holder.getBoundingClientRect();
  const b = (target.closest('label') || target).getBoundingClientRect();
  const dx = Math.max(0, a.left - b.right, b.left - a.right);
  const dy = Math.max(0, a.top - b.bottom, b.top - a.bottom);
  return Math.hypot(dx, dy);
}
const shownErrors = (page) => page.evaluate(() => [...document.querySelectorAll('.error, [role=alert]')]
  .filter((e) => e.getClientRects().length > 0 && e.textContent.trim()).map((e) => e.textContent.trim()));

// Captions of the lamps that show on, and of the tiles that show lit.
const litCaptions = (page) => page.evaluate(() => {
  const caption = (e) => (e.textContent.match(/第.路/) || [''])[0];
  return {
    lamps: [...document.querySelectorAll('.lamp')].filter((l) => l.querySelector('.dot.on')).map(caption),
    tiles: [...document.querySelectorAll('.tile')].filter((t) => t.classList.contains('lit')).map(caption),
  };
});

// The data register's writes since the trace had lines lines: [seconds of the day, byte].
function writesSince(lines) {
  return fs.readFileSync(path.join(work, 'port.trace'), 'utf8').trim().split('\n').slice(lines)
    .map((line) => line.split(' ')).filter((f) => f[2] === 'W' && f[3] === '0x378')
    .map((f) => [f[1].split(':').reduce((sum, part) => sum * 60 + Number(part), 0), parseInt(f[5], 16)]);
}
const traceLines = () => fs.readFileSync(path.join(work, 'port.trace'), 'utf8').trim().split('\n').length;

// Types text into the field named label and leaves it, as the operator does; waits
// for the command that sends it.
async function typeInto(page, label, text) {
  const field = `input[aria-label="${label}"]`;
  const before = await answered(page);
  await page.click(field, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.type(field, text);
  await page.keyboard.press('Tab');
  await commandsDone(page, before, 1);
  return (await lastAnswers(page, 1))[0].status;
}

// A name carrying markup stays text on its tile; a name the program refuses says why
// beside its field; a pulse length gives the tile a pulse button that switches the
// relay on and, the length later, off. Leaves 第一路 named, with a 300 ms pulse.
async function namesAndPulses(page) {
  const markup = '<img src=x onerror=alert(1)>水泵';
  let alerted = false;
  page.on('dialog', (dialog) => { alerted = true; dialog.dismiss(); });
  await page.tap('#relaySettings summary');
  const named = await typeInto(page, '第一路 名称', markup);
  await page.waitForFunction((name) => document.querySelector('.tile[data-relay="1"] .title').textContent === name,
                             { timeout: 5000 }, markup).catch(() => { /* the check below says what it shows */ });
  const tile = await page.$eval('.tile[data-relay="1"]', (t) => ({
    title: t.querySelector('.title').textContent, images: document.querySelectorAll('img').length,
    caption: t.querySelector('.caption').textContent.trim(), label: t.getAttribute('aria-label') }));
  check(named === 200 && tile.title === markup && tile.images === 0 && !alerted && tile.caption === '第一路' &&
        tile.label === '第一路 ' + markup &&
        (await api('GET', '/api/state')).json.relays[0].name === markup,
        `a name with markup is the tile's text, with 第一路 beside it, and never markup (${JSON.stringify(tile)})`);

  const refused = await typeInto(page, '第二路 名称', 'a'.repeat(33));
  const field = 'input[aria-label="第二路 名称"]';
  const distance = await page.evaluate(`(${distanceOfText})('at most 32', document.querySelector('${field}'))`);
  check(refused === 422 && distance !== null && distance < 150 && await page.$eval(field, (e) => e.value) === '' &&
        (await api('GET', '/api/state')).json.relays[1].name === '',
        `a name of 33 letters is refused: its field is left empty, as the program has it, and the reason is ` +
        `${distance === null ? 'nowhere' : distance.toFixed(0) + ' px'} from it`);

  const lengthSet = await typeInto(page, '第一路 点动时长(ms)', '300');
  const pulse = '.tile[data-relay="1"] + .pulse';
  await page.waitForFunction((pulse) => !document.querySelector(pulse).hidden, { timeout: 5000 }, pulse);
  check(lengthSet === 200 && await page.$eval(pulse, (b) => b.textContent) === '点动 0.3 s', 'a pulse length of 300 ms gives 第一路 a button 点动 0.3 s');

  const lines = traceLines();
  const pulsing = page.waitForFunction(() => {
    const t = document.querySelector('.tile[data-relay="1"]');
    return t.classList.contains('lit') && !t.querySelector('.pulsing').hidden;
  }, { timeout: 5000, polling: 'mutation' }).then(() => true, () => false);
  await page.tap(pulse);
  const seenPulsing = await pulsing;
  await page.waitForFunction(() => {
    const t = document.querySelector('.tile[data-relay="1"]');
    return !t.classList.contains('lit') && t.querySelector('.pulsing').hidden;
  }, { timeout: 5000, polling: 'mutation' });
  const writes = writesSince(lines);
  const lasted = writes.length === 2 ? (writes[1][0] - writes[0][0]) * 1000 : NaN;
  check(seenPulsing && writes.length === 2 && writes[0][1] === 0x80 && writes[1][1] === 0x00 && lasted >= 290 && lasted < 1000,
        `the pulse button lights 第一路 with 点动中, and the port goes 0x80, then 0x00 ${lasted.toFixed(0)} ms later`);
}

// The hint beneath the field named label, once one shows: its text, its gap below the
// field and its left edge's offset from the field's, and whether it ends within the field.
const hintUnder = (page, label) => page.waitForFunction((label) => {
  const field = document.querySelector(`input[aria-label="${label}"]`);
  const hint = field.nextElementSibling;
  if (hint.hidden || !hint.textContent) return null;
  const [f, h] = [field.getBoundingClientRect(), hint.getBoundingClientRect()];
  return { text: hint.textContent, gap: h.top - f.bottom, indent: h.left - f.left, within: h.right <= f.right };
}, { timeout: 5000 }, label).then((found) => found.jsonValue(), () => null);
const sitsUnder = (hint) => hint !== null && hint.gap >= 0 && hint.gap < 8 && hint.indent >= 0 && hint.indent < 16 && hint.within;

// Sun times typed on the page, on the program started at Berlin: under 第一路's time the
// hint shows the state's clock time of 日落+00:30 today; under page 1's first period
// start, 日落+12:00 (past midnight, as Berlin's sunset is after 15:00) shows 今天无.
// Leaves the manual mode, and page 1's first period ticked and timed as it found it.
async function sunHints(page) {
  await setMode('time_point');
  await api('PUT', '/api/time-points/1', { chosen: true });
  await page.waitForSelector('input[aria-label="第一路 时间"]:not([disabled])', { timeout: 5000 });
  const typedPoint = await typeInto(page, '第一路 时间', '日落+00:30');
  const point = await hintUnder(page, '第一路 时间');
  const sun = (await api('GET', '/api/state')).json.timePoints[0].text.sun;
  check(typedPoint === 200 && sun && sun.today && point && point.text === '今天 ' + sun.today.slice(0, 5) && sitsUnder(point),
        `日落+00:30 typed into 第一路's time: its hint ${JSON.stringify(point)} under it, the state's ${JSON.stringify(sun)}`);

  await setMode('time_period');
  const was = (await api('GET', '/api/state')).json.schedule.pages[0].periods[0];
  // The window opens with page 1's first period ticked but its times locked until it is
  // ticked again, as its box's click unlocks them.
  for (const enabled of [false, true]) await api('PUT', '/api/schedule/1', { periods: [{ enabled }, {}, {}] });
  await page.tap('#pageTabs button[data-page="1"]');
  await page.waitForSelector('input[aria-label="时间段1 开始"]:not([disabled])', { timeout: 5000 });
  const typedPeriod = await typeInto(page, '时间段1 开始', '日落+12:00');
  const period = await hintUnder(page, '时间段1 开始');
  const from = (await api('GET', '/api/state')).json.schedule.pages[0].periods[0].from;
  check(typedPeriod === 200 && from.sun && from.sun.today === null && period && period.text === '今天无' && sitsUnder(period),
        `日落+12:00 typed into page 1's 时间段1 开始: its hint ${JSON.stringify(period)} under it, the state's ${JSON.stringify(from.sun)}`);
  for (const field of [{ from: was.from.text }, { enabled: was.enabled.on }]) {
    const restored = await api('PUT', '/api/schedule/1', { periods: [field, {}, {}] });
    if (restored.status !== 200) throw new Error(`page 1 not restored: ${JSON.stringify(restored.json)}`);
  }
  await setMode('manual');
}

// On a program started with no place, a sun time typed into 第一路's time is refused
// with the reason beside it, and the entry shows what the program has, with no hint.
// Leaves the manual mode.
async function sunRefused(page) {
  await setMode('time_point');
  await api('PUT', '/api/time-points/1', { chosen: true });
  const field = 'input[aria-label="第一路 时间"]';
  await page.waitForSelector(`${field}:not([disabled])`, { timeout: 5000 });
  const status = await typeInto(page, '第一路 时间', '日出');
  const has = (await api('GET', '/api/state')).json.timePoints[0].text;
  await page.waitForFunction((field, text) => document.querySelector(field).value === text,
                             { timeout: 5000 }, field, has.text).catch(() => { /* the check below says what it shows */ });
  const shows = await page.$eval(field, (e) => ({ value: e.value, hint: !e.nextElementSibling.hidden }));
  const distance = await page.evaluate(`(${distanceOfText})("needs the box's place", document.querySelector('${field}'))`);
  check(status === 422 && has.text !== '日出' && !has.sun && shows.value === has.text && !shows.hint &&
        distance !== null && distance < 150,
        `日出 with no place is refused: the entry shows ${JSON.stringify(shows)}, the program's "${has.text}", ` +
        `and the reason is ${distance === null ? 'nowhere' : distance.toFixed(0) + ' px'} from it`);
  await setMode('manual');
  await page.waitForFunction(() => !document.querySelector('.tile[data-relay="3"]').disabled, { timeout: 5000 });
}

async function setMode(mode) {
  const answer = await api('POST', '/api/mode', { mode });
  if (answer.status !== 200) throw new Error(`mode ${mode}: ${answer.status} ${JSON.stringify(answer.json)}`);
}

(async () => {
  port = await freePort();
  await startProgram();
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(work, 'chromium')}`],
  });
  const openTab = async (url) => {
    const tab = await browser.newPage();
    await tab.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    await tab.evaluateOnNewDocument(watchPage);
    await tab.goto(url);
    await tab.waitForSelector('#panels:not([hidden])', { timeout: 10000 });
    return tab;
  };
  try {
    const page = await openTab(loginUrl);
    check(await page.$eval('#link', (e) => e.textContent) === '已连接', 'the page opened with the login address connects and shows the state');
    const history = await page.waitForFunction(() => {
      const note = document.querySelector('#historyNote');
      return note.textContent.startsWith('未保存开关历史') && document.querySelector('#historyView').hidden &&
        [...document.querySelectorAll('#history *')].filter((e) => e.getClientRects().length > 0).length === 2 && note.textContent;
    }, { timeout: 5000 }).then((h) => h.jsonValue(), () => null);
    check(history !== null && history.includes('--history'),
          `without a history the view says so in one line and shows nothing else (${history})`);

    // A tap on "第一路": pending until the state event, then lit; the port holds D7.
    await page.tap('.tile[data-relay="1"]');
    await waitTile(page, 1, true);
    check(lastWrite() === 0x80, 'a tap on 第一路 writes 0x80 to the port and lights its tile');

    // A change made by another front end through the same control surface: the page follows.
    await api('POST', '/api/all', { on: true });
    await page.waitForFunction(() => document.querySelectorAll('.tile.lit').length === 8, { timeout: 5000 });
    check(lastWrite() === 0xff, 'all on made elsewhere lights all eight tiles');
    await api('POST', '/api/all', { on: false });
    await page.waitForFunction(() => document.querySelectorAll('.tile.lit').length === 0, { timeout: 5000 });

    // One numbering: relays 1 and 4 (D7 and D4) are the lamps and tiles captioned 第一路 and 第四路.
    for (const n of [1, 4]) await api('POST', `/api/relay/${n}`, { on: true });
    await waitTile(page, 4, true);
    const lit = await litCaptions(page);
    check(lit.lamps.join() === '第一路,第四路' && lit.tiles.join() === '第一路,第四路',
          `relays 1 and 4 on: the lamps and tiles of 第一路 and 第四路 show on, no other (lamps ${lit.lamps}, tiles ${lit.tiles})`);
    await api('POST', '/api/all', { on: false });
    await page.waitForFunction(() => document.querySelectorAll('.tile.lit').length === 0, { timeout: 5000 });

    await namesAndPulses(page);
    await sunHints(page);

    // Taps of one burst reach the port in their order: 全开 then 全关, and the other way round.
    let inOrder = 0;
    for (let i = 0; i < 10; ++i) {
      const lastOn = i % 2 === 1;
      const before = await answered(page);
      await page.evaluate((lastOn) => {
        document.querySelector(lastOn ? '#allOff' : '#allOn').click();
        document.querySelector(lastOn ? '#allOn' : '#allOff').click();
      }, lastOn);
      await commandsDone(page, before, 2);
      if (lastWrite() === (lastOn ? 0xff : 0x00)) inOrder++;
    }
    check(inOrder === 10, `全开 and 全关 tapped in one burst: the port ends as the last tap says, ${inOrder} of 10`);

    // A time typed and 开 ticked in one gesture: the row is armed with the typed time,
    // never with the one before it (which can never match and would be refused).
    await setMode('time_point');
    const typed = (await api('GET', '/api/state')).json.clock; // a valid time of day that, once passed, does not come back today
    while ((await api('GET', '/api/state')).json.clock === typed) await wait(50);
    let armedWithText = 0;
    for (let i = 0; i < 10; ++i) {
      await api('PUT', '/api/time-points/3', { chosen: true }); // unticks row 2's boxes when it is chosen again
      await api('PUT', '/api/time-points/2', { chosen: true });
      await api('PUT', '/api/time-points/2', { text: '在此输入时间' });
      await page.waitForFunction(`(() => { const [, text, , on] = ${timePointRow(2)}.querySelectorAll('input');
        return text.value === '在此输入时间' && !on.disabled && !on.checked; })()`, { timeout: 5000 });
      const before = await answered(page);
      await page.evaluate(`(() => { const [, text, , on] = ${timePointRow(2)}.querySelectorAll('input');
        text.focus(); text.value = ${JSON.stringify(typed)};
        text.dispatchEvent(new Event('input', { bubbles: true }));
        text.dispatchEvent(new Event('change', { bubbles: true }));
        text.blur(); on.click(); })()`);
      await commandsDone(page, before, 2);
      const answers = await lastAnswers(page, 2);
      const row = (await api('GET', '/api/state')).json.timePoints[1];
      if (answers.every((a) => a.status === 200) && row.text.text === typed && row.on.on) armedWithText++;
    }
    check(armedWithText === 10, `a time typed and 开 ticked in one gesture arm the row with that time, ${armedWithText} of 10`);

    // A refusal: 关 ticked on a time that can never match. The box shows what the
    // window has, and the window's words stand next to it.
    await api('PUT', '/api/time-points/3', { chosen: true });
    await api('PUT', '/api/time-points/3', { text: '在此输入时间' });
    await page.waitForFunction(`(() => { const [, text, off] = ${timePointRow(3)}.querySelectorAll('input');
      return text.value === '在此输入时间' && !off.disabled && !off.checked; })()`, { timeout: 5000 });
    let before = await answered(page);
    await (await page.evaluateHandle(`${timePointRow(3)}.querySelectorAll('input')[2].closest('label') || ${timePointRow(3)}.querySelectorAll('input')[2]`)).tap();
    await commandsDone(page, before, 1);
    const refused = (await lastAnswers(page, 1))[0].status;
    const offOnServer = (await api('GET', '/api/state')).json.timePoints[2].off.on;
    const offOnPage = await page.evaluate(`${timePointRow(3)}.querySelectorAll('input')[2].checked`);
    const offDistance = await page.evaluate(`(${distanceOfText})('此时间不会被匹配', ${timePointRow(3)}.querySelectorAll('input')[2])`);
    check(refused === 422 && offOnPage === offOnServer && offDistance !== null && offDistance < 150,
          `a refused 关 shows what the window has (${offOnServer ? 'ticked' : 'unticked'}) and its reason ` +
          `${offDistance === null ? 'nowhere' : offDistance.toFixed(0) + ' px'} from the box`);
    before = await answered(page);
    await (await page.evaluateHandle(`${timePointRow(4)}.querySelector('input').closest('label') || ${timePointRow(4)}.querySelector('input')`)).tap();
    await commandsDone(page, before, 1);
    check((await shownErrors(page)).length === 0, 'the next command that succeeds clears the error');

    // A refusal that changes nothing: the weekday box goes back to what it showed.
    await setMode('time_period');
    await page.waitForFunction(() => !document.querySelector('#days input').disabled, { timeout: 5000 });
    const day5 = '#days label:nth-child(5) input';
    const day5Was = await page.$eval(day5, (e) => e.checked);
    await page.setRequestInterception(true);
    const refuseSchedule = (request) => {
      if (request.method() === 'PUT' && request.url().includes('/api/schedule/')) {
        request.respond({ status: 422, contentType: 'application/json', body: JSON.stringify({ error: '不接受此项' }) });
      } else {
        request.continue();
      }
    };
    page.on('request', refuseSchedule);
    before = await answered(page);
    await page.tap(day5);
    await commandsDone(page, before, 1);
    const day5Now = await page.$eval(day5, (e) => e.checked);
    const dayDistance = await page.evaluate(`(${distanceOfText})('不接受此项', document.querySelector('${day5}'))`);
    page.off('request', refuseSchedule);
    await page.setRequestInterception(false);
    check(day5Now === day5Was && dayDistance !== null && dayDistance < 150,
          `a refused weekday box is left as it was and the reason is ${dayDistance === null ? 'nowhere' : dayDistance.toFixed(0) + ' px'} from it`);

    // The weekly schedule: page 2, Wednesday, its first period, edited on the phone.
    await page.tap('#modeChoice button[data-mode="time_period"]');
    await page.waitForFunction(() => !document.querySelector('#days input').disabled, { timeout: 5000 });
    await page.tap('#pageTabs button[data-page="2"]');
    const day3 = '#days label:nth-child(3) input';
    const wanted = !(await page.$eval(day3, (e) => e.checked));
    before = await answered(page);
    await page.tap(day3);
    const from = '#periods input[aria-label="时间段1 开始"]';
    await page.click(from, { clickCount: 3 });
    await page.type(from, '06:00:00');
    await page.keyboard.press('Tab');
    await commandsDone(page, before, 2);
    const state = (await api('GET', '/api/state')).json;
    check(state.schedule.pages[1].days[2].on === wanted && state.schedule.pages[1].periods[0].from.text === '06:00:00',
          'a schedule page edited on the phone shows in the window');
    before = await answered(page);
    await page.tap('#overnight');
    await commandsDone(page, before, 1);
    const overnight = (await api('GET', '/api/state')).json.schedule.pages;
    check(overnight[1].overnight.on && !overnight[2].overnight.on && await page.$eval('#overnight', (e) => e.checked),
          'periods past midnight turned on for the page shown, and for it alone');
    await page.tap('#arm');
    await page.waitForFunction(() => document.querySelector('#armed').textContent === '已设定', { timeout: 5000 });
    check((await api('GET', '/api/state')).json.schedule.armed, 'arming from the phone arms the window\'s schedule');
    await page.tap('#stop');
    await page.waitForFunction(() => document.querySelector('#armed').textContent === '', { timeout: 5000 });
    await page.tap('#modeChoice button[data-mode="manual"]');
    await page.waitForFunction(() => !document.querySelector('.tile[data-relay="1"]').disabled, { timeout: 5000 });

    // Every control has a name of its own, and every one is at least 44×44 CSS px
    // (a checkbox or radio button through its label), in each mode.
    const names = new Map();
    const unnamed = [];
    const walk = (node) => {
      if (['button', 'checkbox', 'radio', 'textbox', 'combobox', 'tab', 'switch', 'link', 'spinbutton', 'slider'].includes(node.role)) {
        const name = (node.name || '').trim();
        if (!name) unnamed.push(node.role);
        else names.set(name, (names.get(name) || 0) + 1);
      }
      for (const child of node.children || []) walk(child);
    };
    walk(await page.accessibility.snapshot({ interestingOnly: true }));
    const twice = [...names].filter(([, n]) => n > 1).map(([name, n]) => `${name} ×${n}`);
    check(names.size >= 60 && twice.length === 0 && unnamed.length === 0,
          `${names.size} controls, each with a name of its own (same: ${twice.join(', ') || 'none'}; unnamed: ${unnamed.join(', ') || 'none'})`);
    const small = [];
    for (const mode of ['manual', 'light_show', 'time_point', 'time_period']) {
      await setMode(mode);
      await page.waitForFunction((mode) => document.querySelector(`#modeChoice [data-mode="${mode}"]`).getAttribute('aria-checked') === 'true',
                                 { timeout: 5000 }, mode);
      small.push(...await page.evaluate(() => [...document.querySelectorAll('button, input, select, [role=button], [role=tab]')]
        .filter((c) => c.getClientRects().length > 0 && !c.disabled)
        .map((c) => {
          const r = (c.closest('label') || c).getBoundingClientRect();
          return r.width >= 44 && r.height >= 44 ? null
            : `${c.getAttribute('aria-label') || c.textContent.trim() || c.type} ${r.width.toFixed(0)}×${r.height.toFixed(0)}`;
        }).filter((s) => s)));
    }
    check(small.length === 0, `every enabled control is at least 44×44 px at 390×844 (smaller: ${[...new Set(small)].join(', ') || 'none'})`);
    const overflow = [];
    for (const [width, height] of [[360, 640], [390, 844], [1280, 800]]) {
      await page.setViewport({ width, height, isMobile: width < 900, hasTouch: width < 900 });
      const wide = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() =>
        r(document.scrollingElement.scrollWidth - innerWidth))));
      if (wide > 0) overflow.push(`${width}×${height} by ${wide} px`);
    }
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    check(overflow.length === 0, `no sideways scrolling at 360×640, 390×844 and 1280×800 (${overflow.join(', ') || 'none'})`);

    // A command that could not reach the program, then the program restarted: while it is
    // away every control is disabled and the page says so; once it is back, with the new
    // login address opened in another tab, the page reconnects with nothing stale left.
    await setMode('manual');
    await page.waitForFunction(() => !document.querySelector('.tile[data-relay="2"]').disabled, { timeout: 5000 });
    await page.setRequestInterception(true);
    const cutRelay = (request) => {
      if (request.method() === 'POST' && request.url().includes('/api/relay/')) request.abort('connectionrefused');
      else request.continue();
    };
    page.on('request', cutRelay);
    before = await answered(page);
    await page.tap('.tile[data-relay="2"]');
    await commandsDone(page, before, 1);
    page.off('request', cutRelay);
    await page.setRequestInterception(false);
    await stopProgram();
    await page.waitForFunction(() => document.querySelector('#link').classList.contains('down'), { timeout: 5000 });
    const enabled = await page.evaluate(() => [...document.querySelectorAll('#panels button, #panels input, #panels select')]
      .filter((c) => c.getClientRects().length > 0 && !c.matches(':disabled'))
      .map((c) => c.getAttribute('aria-label') || c.textContent.trim() || c.type));
    check(enabled.length === 0, `while the program is away every control is disabled (enabled: ${enabled.join(', ') || 'none'})`);
    await startProgram(null); // with no place: a sun time is refused below
    await page.waitForFunction(() => [...document.querySelectorAll('body *')].some((e) => e.getClientRects().length > 0 &&
      e.children.length === 0 && e.textContent.includes('登录地址')), { timeout: 15000 });
    check(await page.evaluate(() => document.querySelector('#panels').hidden &&
                              ![...document.querySelectorAll('input[type=password]')].some((e) => e.getClientRects().length > 0)),
          'the restarted program does not know the page: it asks for the login address, not a password');
    const second = await openTab(loginUrl);
    await page.waitForFunction(() => document.querySelector('#link').classList.contains('up'), { timeout: 15000 });
    const stale = await shownErrors(page);
    check(stale.length === 0, `once the login address is opened again the page reconnects with no stale error (${stale.join(' / ') || 'none'})`);
    await second.close();
    await page.tap('.tile[data-relay="8"]');
    await waitTile(page, 8, true);
    check(lastWrite() === 0x01, 'after a restart the page reconnects and a tap on 第八路 writes 0x01');
    await page.tap('.tile[data-relay="8"]');
    await waitTile(page, 8, false);
    await sunRefused(page);

    if (screenshot) {
      await api('PUT', '/api/relay/2', { name: '水泵', pulseMs: 500 });
      for (const n of [1, 4]) await api('POST', `/api/relay/${n}`, { on: true });
      await waitTile(page, 4, true);
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: screenshot });
      await api('POST', '/api/all', { on: false });
      await page.waitForFunction(() => document.querySelectorAll('.tile.lit').length === 0, { timeout: 5000 });
    }

    // Tap → port written → event → page updated, in the page's own time.
    const taps = [];
    for (let i = 0; i < 200; ++i) {
      const lit = !(await tileLit(page, 3));
      taps.push(await page.evaluate((lit) => new Promise((resolve) => {
        const tile = document.querySelector('.tile[data-relay="3"]');
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (tile.classList.contains('lit') === lit && !tile.classList.contains('pending')) {
            observer.disconnect();
            resolve(performance.now() - start);
          }
        });
        observer.observe(tile, { attributes: true, subtree: true, childList: true, characterData: true });
        tile.click();
      }), lit));
    }
    console.log(`FIGURE: tap to lit tile, 200 taps: median ${percentile(taps, 50).toFixed(1)} ms, ` +
                `p99 ${percentile(taps, 99).toFixed(1)} ms, max ${Math.max(...taps).toFixed(1)} ms`);

    // One API request on a kept-alive connection.
    const requests = [];
    for (let i = 0; i < 500; ++i) {
      const start = process.hrtime.bigint();
      await api('GET', '/api/state');
      requests.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    console.log(`FIGURE: GET /api/state kept alive, 500 requests: median ${percentile(requests, 50).toFixed(2)} ms, ` +
                `p99 ${percentile(requests, 99).toFixed(2)} ms`);

    // Five pages open and idle.
    const pages = [page];
    for (let i = 0; i < 4; ++i) pages.push(await openTab(`http://127.0.0.1:${port}/`));
    const idleSeconds = Number(process.env.WEB_IDLE_SECONDS || 20);
    await wait(2000);
    const ticks0 = cpuTicks(program.pid);
    const rss0 = rssKiB(program.pid);
    await wait(idleSeconds * 1000);
    const cpu = (cpuTicks(program.pid) - ticks0) / 100 / idleSeconds * 100;
    const growth = (rssKiB(program.pid) - rss0) / 1024;
    console.log(`FIGURE: five idle pages, ${idleSeconds} s: CPU ${cpu.toFixed(2)} % of a core, ` +
                `memory ${growth >= 0 ? '+' : ''}${growth.toFixed(2)} MB (resident ${(rssKiB(program.pid) / 1024).toFixed(1)} MB)`);
    check(cpu <= 1.0 && growth <= 10, 'five idle pages: CPU at most 1 % of a core, memory growth at most 10 MB');
    check(await page.$eval('#clock', (e) => /^\d\d:\d\d:\d\d$/.test(e.textContent)), 'the page shows the window\'s clock');

    // Ten tabs of one browser share one event stream: a change made elsewhere reaches
    // all ten, an eleventh still loads; when the browser freezes the tab holding the
    // stream, or it closes, the others go on following.
    for (let i = 0; i < 5; ++i) pages.push(await openTab(`http://127.0.0.1:${port}/`));
    const allTiles = (tabs, lit, timeout) => Promise.all(tabs.map((tab) => waitTile(tab, 6, lit, timeout).then(() => true, () => false)));
    await api('POST', '/api/relay/6', { on: true });
    const followed = (await allTiles(pages, true)).filter((ok) => ok).length;
    const streams = (await Promise.all(pages.map((tab) => tab.evaluate(() =>
      window.__seen.streams.filter((s) => s.readyState !== 2 /* CLOSED */).length)))).reduce((a, b) => a + b, 0);
    console.log(`FIGURE: ten tabs: ${streams} event stream(s) open, ${connectionsToProgram()} TCP connections to the program`);
    check(followed === 10 && streams <= 2, `ten tabs at 390×844 follow a change made elsewhere (${followed} of 10) on ${streams} event stream(s)`);
    let eleventh = null;
    try { eleventh = await openTab(`http://127.0.0.1:${port}/`); } catch (e) { /* checked below */ }
    check(eleventh !== null && await tileLit(eleventh, 6), 'an eleventh tab loads and shows the state');
    if (eleventh) pages.push(eleventh);
    await (await page.target().createCDPSession()).send('Page.setWebLifecycleState', { state: 'frozen' });
    const frozenAt = Date.now();
    await api('POST', '/api/relay/6', { on: false });
    const others = pages.slice(1);
    const thawed = (await allTiles(others, false, 20000)).filter((ok) => ok).length;
    console.log(`FIGURE: the tab holding the stream frozen: the other tabs follow a change after ${((Date.now() - frozenAt) / 1000).toFixed(1)} s`);
    check(thawed === others.length, `the tab holding the stream frozen: the other ${others.length} follow on (${thawed})`);
    await page.close();
    pages.shift();
    await api('POST', '/api/relay/6', { on: true });
    const handedOver = (await allTiles(pages, true)).filter((ok) => ok).length;
    check(handedOver === pages.length, `the tab holding the stream closed: the other ${pages.length} follow on (${handedOver})`);
  } finally {
    await browser.close();
    await stopProgram();
  }
})().then(() => finish(), finish);
