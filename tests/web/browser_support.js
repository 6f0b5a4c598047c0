// What the browser tests share: their checks and the count that decides the exit
// status, a pause, a free loopback port, and the page's API as a logged-in client.
'use strict';
const http = require('http');
const net = require('net');

let passed = 0;
let failed = 0;

function check(ok, what) {
  if (ok) { passed++; console.log('PASS: ' + what); } else { failed++; console.log('FAIL: ' + what); }
}

// Ends the test: an error thrown counts as a failure; no check at all is one too.
function finish(error) {
  if (error) { console.log('FAIL: ' + error.stack); failed++; }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => { const p = server.address().port; server.close(() => resolve(p)); });
  });
}

// A request to the program's API with the session that session() gives now
// ({port, cookie, token}); a JSON body is sent with the anti-forgery token.
function apiClient(session, agent) {
  return (method, url, body) => new Promise((resolve, reject) => {
    const { port, cookie, token } = session();
    const data = body === undefined ? undefined : JSON.stringify(body);
    const headers = cookie ? { Cookie: cookie } : {};
    if (data !== undefined) Object.assign(headers, { 'Content-Type': 'application/json', 'X-Tolvane-CSRF': token,
                                                     'Content-Length': Buffer.byteLength(data) });
    const request = http.request({ host: '127.0.0.1', port, method, path: url, agent, headers }, (response) => {
      let text = '';
      response.on('data', (c) => { text += c; });
      response.on('end', () => resolve({ status: response.statusCode, json: text ? JSON.parse(text) : null }));
    });
    request.on('error', reject);
    request.end(data);
  });
}

module.exports = { check, finish, wait, freePort, apiClient };
