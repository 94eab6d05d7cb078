// SPDX-License-Identifier: GPL-3.0-or-later
// The browser side of the follower page's tests: drives the system's chromium with
// puppeteer-core (which downloads no browser), and speaks MQTT over WebSockets with
// MQTT.js, for a test driver in another language. One JSON command a line on standard
// input, one JSON answer a line on standard output:
//
//   {"id": 1, "op": "open", "url": "http://..."}          -> {"id": 1, "ok": true, "result": 0}
//   {"id": 2, "op": "evaluate", "page": 0, "expression": "document.title"}
//   {"id": 3, "op": "waitFor", "page": 0, "expression": "...", "timeoutMs": 20000}
//   {"id": 4, "op": "screenshot", "page": 0, "path": "/tmp/page.png"}
//   {"id": 5, "op": "errors"}                              -> the pages' uncaught errors
//   {"id": 6, "op": "publish", "url": "ws://...", "topic": "t", "payload": "p"}
//                                                         -> {"code": 135, "message": ...}
//
// Usage: node browser.js CHROMIUM [CHROMIUM_ARGUMENT...]. Ends, closing the browser, when its
// input ends.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const puppeteer = require('puppeteer-core');
const mqtt = require('mqtt');

// What chromium needs to run headless as root in a sandboxed machine, quietly.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Publishes once with MQTT 5, whose acknowledgement carries the broker's reason code.
function publish({ url, topic, payload }) {
  return new Promise((resolve, reject) => {
    const client = mqtt.connect(url, { protocolVersion: 5, reconnectPeriod: 0, connectTimeout: 10000 });
    client.on('error', (error) => {
      client.end(true);
      reject(error);
    });
    client.on('connect', () => {
      client.publish(topic, payload, { qos: 1, retain: true }, (error) => {
        client.end(true);
        resolve(error ? { code: error.code ?? null, message: String(error.message) } : { code: 0, message: '' });
      });
    });
  });
}

async function main() {
  const [executablePath, ...extraArguments] = process.argv.slice(2);
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'nolvar-chromium-'));
  const browser = await puppeteer.launch({
    executablePath,
    headless: true,
    userDataDir,
    args: [...CHROMIUM_ARGS, ...extraArguments],
  });
  const pages = [];
  const errors = [];
  const operations = {
    async open({ url, width = 1280, height = 1000 }) {
      const page = await browser.newPage();
      const index = pages.length;
      page.on('pageerror', (error) => errors.push(`page ${index}: ${error.message}`));
      await page.setViewport({ width, height });
      await page.goto(url, { waitUntil: 'load' });
      pages.push(page);
      return index;
    },
    evaluate: ({ page, expression }) => pages[page].evaluate(expression),
    async waitFor({ page, expression, timeoutMs = 20000 }) {
      await pages[page].waitForFunction(expression, { timeout: timeoutMs, polling: 100 });
      return pages[page].evaluate(expression);
    },
    async screenshot({ page, path: file, fullPage = true }) {
      await pages[page].bringToFront();
      await pages[page].screenshot({ path: file, fullPage });
      return file;
    },
    errors: () => errors,
    publish,
  };

  const input = readline.createInterface({ input: process.stdin });
  const answer = (reply) => process.stdout.write(`${JSON.stringify(reply)}\n`);
  // One command at a time, in order.
  let queue = Promise.resolve();
  input.on('line', (line) => {
    queue = queue.then(async () => {
      let command = {};
      try {
        command = JSON.parse(line);
        const result = await operations[command.op](command);
        answer({ id: command.id, ok: true, result: result === undefined ? null : result });
      } catch (error) {
        answer({ id: command.id, ok: false, error: String((error && error.stack) || error) });
      }
    });
  });
  input.on('close', () => {
    queue.then(async () => {
      await browser.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    });
  });
}

main().catch((error) => {
  process.stderr.write(`${error.stack || error}\n`);
  process.exit(1);
});
