// SPDX-License-Identifier: GPL-3.0-or-later
// What the page knows of the flight: the last telemetry, the station's and its link's
// state, the alarms, the last lines and the plotted series, kept from the MQTT messages as
// they arrive. No page elements here: the rendering reads this state, and the tests feed it
// in Node.
'use strict';

(function (exports) {
  const MAX_LINES = 20;
  // Live points closer than this to the last one are left out of the plots: a flight of
  // hours at ten readings a second stays light for a phone.
  const LIVE_SPACING_S = 1;

  function parseJson(text) {
    try {
      const value = JSON.parse(text);
      return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
    } catch (error) {
      return null;
    }
  }

  function timeMs(text) {
    const ms = typeof text === 'string' ? Date.parse(text) : NaN;
    return Number.isFinite(ms) ? ms : null;
  }

  class FollowState {
    constructor(prefix) {
      this.prefix = prefix;
      this.broker = 'connecting'; // connecting, connected, lost, offline
      this.brokerError = '';
      this.station = null; // 'online', 'offline' or null before the broker said
      this.link = null; // the last link event: {event, reason, port, time}
      this.telemetry = null; // the last telemetry payload
      this.lastHeardMs = null; // browser time of the newest line from the station
      this.alarms = []; // newest first
      this.lines = []; // texts, newest first
      this.linesReceived = 0;
      this.series = { times: [], altitude: [], rate: [] }; // seconds since 1970, m, m/s
      this.historyPoints = 0;
      this.ignored = 0; // messages that were no payload of ours
      this.changed = true;
    }

    // Routes a message by its topic; retained tells it was held by the broker from before.
    receive(topic, text, retained, nowMs) {
      if (!topic.startsWith(`${this.prefix}/`)) {
        return;
      }
      const name = topic.slice(this.prefix.length + 1);
      switch (name) {
        case 'telemetry':
          return this.receiveTelemetry(parseJson(text), retained, nowMs);
        case 'line':
          return this.receiveLine(parseJson(text), nowMs);
        case 'status':
          return this.receiveStatus(text);
        case 'alarms':
          return this.receiveAlarms(parseJson(text));
        case 'history':
          return this.receiveHistory(parseJson(text));
        default:
          return undefined;
      }
    }

    // A line the station received: heard now; a retained telemetry (the station may have
    // been silent for long) counts from its own time.
    heard(payload, retained, nowMs) {
      const at = retained ? timeMs(payload.time) : nowMs;
      if (at !== null && (this.lastHeardMs === null || at > this.lastHeardMs)) {
        this.lastHeardMs = Math.min(at, nowMs);
      }
    }

    receiveTelemetry(payload, retained, nowMs) {
      if (!payload) {
        this.ignored += 1;
        return;
      }
      this.telemetry = payload;
      this.heard(payload, retained, nowMs);
      const flight = payload.flight || {};
      const at = timeMs(payload.time);
      if (payload.kind === 'barometer' && at !== null && Number.isFinite(flight.altitudeMetres)) {
        this.addPoint(at / 1000, flight.altitudeMetres, flight.verticalRateMetresPerSecond);
      }
      this.changed = true;
    }

    addPoint(time, altitude, rate) {
      const { times } = this.series;
      if (times.length > 0 && time - times[times.length - 1] < LIVE_SPACING_S) {
        return;
      }
      times.push(time);
      this.series.altitude.push(altitude);
      this.series.rate.push(Number.isFinite(rate) ? rate : null);
    }

    receiveLine(payload, nowMs) {
      if (!payload || typeof payload.text !== 'string') {
        this.ignored += 1;
        return;
      }
      this.heard(payload, false, nowMs);
      this.linesReceived += 1;
      this.lines.unshift(payload.text);
      this.lines.length = Math.min(this.lines.length, MAX_LINES);
      this.changed = true;
    }

    // "online" and "offline" are the station's; JSON objects its serial link's events.
    receiveStatus(text) {
      if (text === 'online' || text === 'offline') {
        this.station = text;
      } else {
        const event = parseJson(text);
        if (!event || typeof event.event !== 'string') {
          this.ignored += 1;
          return;
        }
        this.link = event;
      }
      this.changed = true;
    }

    receiveAlarms(payload) {
      if (!payload || !Array.isArray(payload.active)) {
        this.ignored += 1;
        return;
      }
      this.alarms = payload.active
        .filter((alarm) => alarm && typeof alarm.text === 'string')
        .map((alarm, index) => ({ ...alarm, order: index }))
        .sort((a, b) => (timeMs(b.since) ?? 0) - (timeMs(a.since) ?? 0) || a.order - b.order);
      this.changed = true;
    }

    // The flight so far replaces the plotted series; live points after its last one stay.
    receiveHistory(payload) {
      const start = payload ? timeMs(payload.start) : null;
      const seconds = payload && Array.isArray(payload.seconds) ? payload.seconds : null;
      if (start === null || !seconds) {
        if (!payload || payload.start !== null) {
          this.ignored += 1;
        }
        return;
      }
      const column = (name) => {
        const values = Array.isArray(payload[name]) ? payload[name] : [];
        return seconds.map((_, i) => (Number.isFinite(values[i]) ? values[i] : null));
      };
      const times = seconds.map((s) => start / 1000 + s);
      const altitude = column('altitudeMetres');
      const rate = column('verticalRateMetresPerSecond');
      const last = times.length > 0 ? times[times.length - 1] : -Infinity;
      const live = this.series;
      for (let i = 0; i < live.times.length; ++i) {
        if (live.times[i] > last) {
          times.push(live.times[i]);
          altitude.push(live.altitude[i]);
          rate.push(live.rate[i]);
        }
      }
      this.series = { times, altitude, rate };
      this.historyPoints = seconds.length;
      this.changed = true;
    }

    // Milliseconds since the station was last heard, or null.
    lineAgeMs(nowMs) {
      return this.lastHeardMs === null ? null : Math.max(0, nowMs - this.lastHeardMs);
    }
  }

  Object.assign(exports, { FollowState, MAX_LINES, LIVE_SPACING_S });
})(typeof module === 'object' && module.exports ? module.exports : (globalThis.NolvarState = {}));
