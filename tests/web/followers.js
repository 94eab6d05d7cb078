// SPDX-License-Identifier: GPL-3.0-or-later
// Many followers of one station at once, as the page follows it: MQTT.js over WebSockets,
// subscribed to the station's telemetry, lines, status and alarms, and to its history
// until the first one. Each keeps the line numbers of the telemetry it gets and when each
// came. For the load test (follow_load.py), which talks to it one JSON line at a time:
//
//   started                                  -> {"ready": COUNT} once all are subscribed
//   {"op": "report", "reference": {"LINE": ARRIVAL_MS, ...}}
//       -> {"followers": COUNT, "complete": N, "missing": N, "fromStation": [ms, ...],
//           "fromBroker": [ms, ...]}
//
// "reference" holds the telemetry a subscriber on the station's own listener got in the
// measured time, with when it came: a follower is complete when it got every one of them;
// fromStation are the delays from the line's time at the station to the follower,
// fromBroker those from the reference subscriber's arrival to the follower's.
//
// Usage: node followers.js WS_URL PREFIX COUNT
'use strict';

const readline = require('node:readline');
const mqtt = require('mqtt');

const [url, prefix, countText] = process.argv.slice(2);
const count = Number(countText);
const LINE = /"line":(\d+)/;
const TIME = /"time":"([^"]+)"/;

function startFollower(index) {
  const follower = { arrivals: new Map(), stationDelays: new Map() };
  return new Promise((resolve, reject) => {
    const client = mqtt.connect(url, {
      clientId: `load-${process.pid}-${index}`,
      reconnectPeriod: 0,
      connectTimeout: 30000,
    });
    const history = `${prefix}/history`;
    client.on('error', reject);
    client.on('connect', () => {
      const topics = ['telemetry', 'line', 'status', 'alarms'].map((t) => `${prefix}/${t}`);
      client.subscribe([...topics, history], { qos: 1 }, (error) => (error ? reject(error) : resolve(follower)));
    });
    client.on('message', (topic, payload) => {
      const now = Date.now();
      if (topic === history) {
        client.unsubscribe(history);
        return;
      }
      if (!topic.endsWith('/telemetry')) {
        return;
      }
      // As much of the payload as this needs: a page parses it all, but 300 of them in one
      // process must not measure themselves.
      const text = payload.toString('latin1');
      const line = LINE.exec(text);
      const time = TIME.exec(text);
      if (line && time) {
        follower.arrivals.set(Number(line[1]), now);
        follower.stationDelays.set(Number(line[1]), now - Date.parse(time[1]));
      }
    });
  });
}

async function main() {
  const followers = [];
  // A few at a time, as people open the page.
  for (let i = 0; i < count; i += 25) {
    followers.push(...(await Promise.all(
      Array.from({ length: Math.min(25, count - i) }, (_, k) => startFollower(i + k)))));
  }
  process.stdout.write(`${JSON.stringify({ ready: followers.length })}\n`);

  const input = readline.createInterface({ input: process.stdin });
  input.on('line', (text) => {
    const { reference } = JSON.parse(text);
    const lines = Object.keys(reference).map(Number);
    let complete = 0;
    let missing = 0;
    const fromStation = [];
    const fromBroker = [];
    for (const follower of followers) {
      let got = 0;
      for (const line of lines) {
        const arrival = follower.arrivals.get(line);
        if (arrival === undefined) {
          continue;
        }
        got += 1;
        fromStation.push(follower.stationDelays.get(line));
        fromBroker.push(arrival - reference[line]);
      }
      missing += lines.length - got;
      complete += got === lines.length ? 1 : 0;
    }
    process.stdout.write(`${JSON.stringify({ followers: followers.length, complete, missing, fromStation, fromBroker })}\n`);
  });
  input.on('close', () => process.exit(0));
}

main().catch((error) => {
  process.stderr.write(`${error.stack || error}\n`);
  process.exit(1);
});
