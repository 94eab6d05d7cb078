// SPDX-License-Identifier: GPL-3.0-or-later
// The follower page's texts and state, in Node: the texts against the program's own words,
// the state against the payloads of docs/mqtt.md and what can go wrong with them.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const page = path.join(__dirname, '..', '..', 'web', 'follow');
const T = require(path.join(page, 'texts.js'));
const { FollowState, MAX_LINES } = require(path.join(page, 'state.js'));

test('values as the main window and the plots window show them', () => {
  const cases = [
    [T.volts(7.4), '7.400 V'],
    [T.volts(0), '0.000 V'],
    [T.volts(null), '--'],
    [T.ucMax(12.5), 'UC max : 12.50 V'],
    [T.charge(96.84, false), '96.8 %'],
    [T.charge(100, true), '**  100.0 %'],
    [T.hectopascals(1013), '1013.00 hPa'],
    [T.celsius(-51.456), '-51.46 C'],
    [T.metres(27412.6), '27413 m'],
    [T.metres(undefined), '--'],
    [T.rate(5.14), '+5.1 m/s'],
    [T.rate(0.04), '0.0 m/s'], // shows as 0.0: no sign
    [T.rate(-12.25), '-12.3 m/s'],
    [T.burst('2026-12-15T10:15:02.923Z'), '10:15:02 UTC'],
    [T.burst(null), '--'],
    [T.burst('yesterday'), '--'],
  ];
  for (const [shown, expected] of cases) {
    assert.equal(shown, expected);
  }
});

test('timers as the main window words them after a timer line', () => {
  const timer = (enabled, checkPressure, running, pressureHpa, minutes, remainingSeconds) => ({
    enabled, checkPressure, running, pressureHpa, minutes, remainingSeconds,
  });
  const cases = [
    [['ascent', timer(true, true, true, 900, 180, 14312)], 'ascent timer (r)', '238 min 32 sec (P+ 900.0 hPa)'],
    [['ascent', timer(true, false, true, 900, 180, 59)], 'ascent timer (r)', '0 min 59 sec (P-)'],
    [['descent', timer(true, true, false, 5, 240, 0)], 'descent timer (s)', '240 min 0 sec (P+  5.0 hPa)'],
    [['descent', timer(true, false, false, 0, 240, 0)], 'descent timer (s)', '240 min 0 sec'],
    [['descent', timer(false, true, true, 900, 240, 10)], 'descent timer (r)', '0 min 10 sec (P+ 900.0 hPa)'],
    [['ascent', timer(false, false, false, 0, 180, 0)], 'ascent timer (!)', 'deactivated'],
  ];
  for (const [[name, state], label, text] of cases) {
    assert.deepEqual(T.timer(name, state), { label, text });
  }
});

test("the flight watch's predictions, counted down in the browser", () => {
  assert.equal(T.landing(754, '2026-12-15T10:27:40.000Z'), 'landing in 13 min (10:27 UTC)');
  assert.equal(T.landing(20, '2026-12-15T10:15:22.000Z'), 'landing in 1 min (10:15 UTC)');
  assert.equal(T.landing(null, null), '--');
  assert.equal(T.landing(600, 'soon'), '--');
  const end = '2026-12-15T10:42:07.500Z';
  const now = Date.parse('2026-12-15T10:16:02.000Z');
  assert.equal(T.timerEnd('ascent', end, now), 'ascent timer ends 10:42:07 UTC (in 26 min 5 s)');
  assert.equal(T.timerEnd('descent', end, Date.parse(end) + 5000),
    'descent timer ends 10:42:07 UTC (in 0 min 0 s)');
  assert.equal(T.timerEnd('ascent', null, now), '');
});

test('the age of the last line, stale after 10 s', () => {
  const cases = [
    [null, ''],
    [-20, 'last line 0 s ago'],
    [9999, 'last line 9 s ago'],
    [10000, 'last line 10 s ago (stale)'],
    [245000, 'last line 4 min 05 s ago (stale)'],
    [7620000, 'last line 2 h 07 min ago (stale)'],
  ];
  for (const [age, text] of cases) {
    assert.equal(T.lineAge(age), text);
  }
});

const NOW = Date.parse('2026-12-15T10:20:00.000Z');

function telemetry(time, flight, kind = 'barometer') {
  return JSON.stringify({ time, line: 1, kind, batteryVolts: 7.4, flight });
}

test('messages of other prefixes and payloads that are no JSON object change nothing', () => {
  const state = new FollowState('nolvar/gs');
  state.receive('nolvar/gs2/telemetry', telemetry('2026-12-15T10:19:59.000Z', {}), false, NOW);
  for (const text of ['{', '[1,2]', 'null', '"online"']) {
    state.receive('nolvar/gs/telemetry', text, false, NOW);
    state.receive('nolvar/gs/alarms', text, false, NOW);
  }
  state.receive('nolvar/gs/line', '{"text":5}', false, NOW);
  state.receive('nolvar/gs/status', 'on fire', false, NOW);
  assert.equal(state.telemetry, null);
  assert.deepEqual(state.alarms, []);
  assert.deepEqual(state.lines, []);
  assert.equal(state.station, null);
  assert.equal(state.lastHeardMs, null);
  assert.equal(state.ignored, 10); // another prefix is no fault of the payload
});

test('a retained telemetry counts from its own time, a live one from its arrival', () => {
  const state = new FollowState('gs');
  state.receive('gs/telemetry', telemetry('2026-12-15T10:00:00.000Z', {}), true, NOW);
  assert.equal(T.lineAge(state.lineAgeMs(NOW)), 'last line 20 min 00 s ago (stale)');
  state.receive('gs/telemetry', telemetry('2026-12-15T09:00:00.000Z', {}), false, NOW);
  assert.equal(state.lineAgeMs(NOW + 3000), 3000);
  // A station clock ahead of the browser's does not make the age negative.
  const ahead = new FollowState('gs');
  ahead.receive('gs/telemetry', telemetry('2026-12-15T10:25:00.000Z', {}), true, NOW);
  assert.equal(ahead.lineAgeMs(NOW), 0);
});

test('the station, its link, the last 20 lines newest first', () => {
  const state = new FollowState('gs');
  state.receive('gs/status', 'online', true, NOW);
  state.receive('gs/status', '{"time":"2026-12-15T10:20:11.500Z","event":"link lost","reason":"gone"}', false, NOW);
  state.receive('gs/status', 'offline', false, NOW);
  assert.equal(state.station, 'offline');
  assert.equal(state.link.event, 'link lost');
  for (let i = 1; i <= MAX_LINES + 5; ++i) {
    state.receive('gs/line', JSON.stringify({ text: `ADC ${i} 2000 3000` }), false, NOW);
  }
  assert.equal(state.lines.length, MAX_LINES);
  assert.equal(state.lines[0], `ADC ${MAX_LINES + 5} 2000 3000`);
  assert.equal(state.lines[MAX_LINES - 1], 'ADC 6 2000 3000');
});

test('alarms newest first, their texts as given, an empty list means none', () => {
  const state = new FollowState('gs');
  state.receive('gs/alarms', JSON.stringify({
    time: '2026-12-15T10:15:02.123Z',
    active: [
      { kind: 'batteryLow', state: 'acknowledged', text: 'battery low: 6.4 V', since: '2026-12-15T10:14:50.000Z' },
      { kind: 'linkSilent', state: 'active', text: 'no line for 30 s', since: '2026-12-15T10:15:01.000Z' },
      { kind: 'futureKind', state: 'active' }, // no text: nothing to show
    ],
  }), true, NOW);
  assert.deepEqual(state.alarms.map((a) => [a.kind, a.state, a.text]), [
    ['linkSilent', 'active', 'no line for 30 s'],
    ['batteryLow', 'acknowledged', 'battery low: 6.4 V'],
  ]);
  state.receive('gs/alarms', '{"time":"2026-12-15T10:16:00.000Z","active":[]}', true, NOW);
  assert.deepEqual(state.alarms, []);
});

test('the history becomes the plotted series, live points after it are kept', () => {
  const state = new FollowState('gs');
  const start = Date.parse('2026-12-15T08:00:00.000Z') / 1000;
  // Live points before the history arrives: one older than its end, one newer.
  state.receive('gs/telemetry', telemetry('2026-12-15T08:00:01.000Z', { altitudeMetres: 10, verticalRateMetresPerSecond: null }), false, NOW);
  state.receive('gs/telemetry', telemetry('2026-12-15T08:00:03.000Z', { altitudeMetres: 30, verticalRateMetresPerSecond: 5 }), false, NOW);
  // Not a barometer line, and sooner than a second after the last point: no points.
  state.receive('gs/telemetry', telemetry('2026-12-15T08:00:04.000Z', { altitudeMetres: 99 }, 'supply'), false, NOW);
  state.receive('gs/telemetry', telemetry('2026-12-15T08:00:03.500Z', { altitudeMetres: 35 }), false, NOW);
  state.receive('gs/history', JSON.stringify({
    start: '2026-12-15T08:00:00.000Z',
    seconds: [0, 1, 2],
    altitudeMetres: [0, 10.5, null],
    verticalRateMetresPerSecond: [null, 4.9, 5],
  }), true, NOW);
  assert.deepEqual(state.series, {
    times: [start, start + 1, start + 2, start + 3],
    altitude: [0, 10.5, null, 30],
    rate: [null, 4.9, 5, 5],
  });
  assert.equal(state.historyPoints, 3);
  // A history with no points yet, or none at all, leaves the series.
  state.receive('gs/history', '{"start":null,"seconds":[]}', true, NOW);
  state.receive('gs/history', '{"seconds":[1]}', true, NOW);
  assert.equal(state.series.times.length, 4);
  assert.equal(state.ignored, 1);
});
