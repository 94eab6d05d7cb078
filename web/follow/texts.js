// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of the page, worked out from the MQTT payloads (docs/mqtt.md) as the program's
// windows word them: the values of the main window's labels, the plots window's header,
// the list's lines, the status bar's line age, and the flight watch's predictions.
// Plain functions of their arguments; the page's other scripts and the tests (in Node)
// call them.
'use strict';

(function (exports) {
  const NONE = '--';
  const STALE_AFTER_MS = 10000;

  function isNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  function pad2(n) {
    return String(n).padStart(2, '0');
  }

  // A Date or an ISO text to "HH:MM:SS" in UTC; null for anything that is no time.
  function utcDate(time) {
    if (time === null || time === undefined) {
      return null;
    }
    const date = time instanceof Date ? time : new Date(time);
    return Number.isNaN(date.getTime()) ? null : date;
  }

  function utcClock(time) {
    const date = utcDate(time);
    if (!date) {
      return NONE;
    }
    return `${pad2(date.getUTCHours())}:${pad2(date.getUTCMinutes())}:${pad2(date.getUTCSeconds())}`;
  }

  function utcHoursMinutes(time) {
    const date = utcDate(time);
    return date ? `${pad2(date.getUTCHours())}:${pad2(date.getUTCMinutes())}` : NONE;
  }

  // The main window's values ("%1.3f V", "UC max : %2.2f V", "%3.1f %", "%2.2f hPa",
  // "%2.2f C"), without the labels' padding.
  function volts(value) {
    return isNumber(value) ? `${value.toFixed(3)} V` : NONE;
  }

  function ucMax(value) {
    return isNumber(value) ? `UC max : ${value.toFixed(2)} V` : NONE;
  }

  function charge(percent, estimated) {
    if (!isNumber(percent)) {
      return NONE;
    }
    return `${estimated ? '**  ' : ''}${percent.toFixed(1)} %`;
  }

  function hectopascals(value) {
    return isNumber(value) ? `${value.toFixed(2)} hPa` : NONE;
  }

  function celsius(value) {
    return isNumber(value) ? `${value.toFixed(2)} C` : NONE;
  }

  // A timer as the main window shows it after the timer's line: its label's flag and the
  // text after the colon, e.g. {label: 'ascent timer (r)', text: '239 min 12 sec (P+ 900.0 hPa)'}.
  function timer(name, state) {
    if (!state || typeof state !== 'object') {
      return { label: `${name} timer`, text: '' };
    }
    const pressure = isNumber(state.pressureHpa)
      ? ` (P+ ${state.pressureHpa.toFixed(1).padStart(4)} hPa)`
      : '';
    if (state.running) {
      const left = isNumber(state.remainingSeconds) ? Math.trunc(state.remainingSeconds) : 0;
      const minutes = Math.trunc(left / 60);
      const seconds = left - 60 * minutes;
      return {
        label: `${name} timer (r)`,
        text: `${minutes} min ${seconds} sec${state.checkPressure ? pressure : ' (P-)'}`,
      };
    }
    if (state.enabled) {
      return {
        label: `${name} timer (s)`,
        text: `${state.minutes} min 0 sec${state.checkPressure ? pressure : ''}`,
      };
    }
    return { label: `${name} timer (!)`, text: 'deactivated' };
  }

  // The plots window's header values.
  function metres(value) {
    return isNumber(value) ? `${value.toFixed(0)} m` : NONE;
  }

  function rate(value) {
    if (!isNumber(value)) {
      return NONE;
    }
    // A rate that shows as 0.0 gets no sign.
    return `${value >= 0.05 ? '+' : ''}${value.toFixed(1)} m/s`;
  }

  function burst(time) {
    const clock = utcClock(time);
    return clock === NONE ? NONE : `${clock} UTC`;
  }

  // The flight watch's words: "landing in 12 min (10:27 UTC)" while descending, at least
  // 1 min while the payload is still coming down.
  function landing(secondsToLanding, landingTime) {
    if (!isNumber(secondsToLanding) || !utcDate(landingTime)) {
      return NONE;
    }
    const minutes = Math.max(1, Math.round(secondsToLanding / 60));
    return `landing in ${minutes} min (${utcHoursMinutes(landingTime)} UTC)`;
  }

  // "ascent timer ends 10:42:07 UTC (in 26 min 5 s)" while the timer runs, counted down to
  // now; empty when it does not run.
  function timerEnd(name, endTime, now) {
    const end = utcDate(endTime);
    if (!end) {
      return '';
    }
    const left = Math.max(0, Math.floor((end.getTime() - now) / 1000));
    return `${name} timer ends ${utcClock(end)} UTC (in ${Math.floor(left / 60)} min ${left % 60} s)`;
  }

  // The status bar's "last line 3 s ago", "last line 4 min 05 s ago", "last line 2 h 07 min
  // ago", then " (stale)" after 10 s of silence; empty before anything was heard.
  function lineAge(ageMs) {
    if (!isNumber(ageMs)) {
      return '';
    }
    const seconds = Math.max(0, Math.floor(ageMs / 1000));
    let text;
    if (seconds < 60) {
      text = `last line ${seconds} s ago`;
    } else if (seconds < 3600) {
      text = `last line ${Math.floor(seconds / 60)} min ${pad2(seconds % 60)} s ago`;
    } else {
      text = `last line ${Math.floor(seconds / 3600)} h ${pad2(Math.floor(seconds / 60) % 60)} min ago`;
    }
    return ageMs >= STALE_AFTER_MS ? `${text} (stale)` : text;
  }

  // A received line as the main window's list shows it.
  function listLine(text) {
    return `-->  # ${text}`;
  }

  Object.assign(exports, {
    NONE,
    STALE_AFTER_MS,
    utcClock,
    volts,
    ucMax,
    charge,
    hectopascals,
    celsius,
    timer,
    metres,
    rate,
    burst,
    landing,
    timerEnd,
    lineAge,
    listLine,
  });
})(typeof module === 'object' && module.exports ? module.exports : (globalThis.NolvarTexts = {}));
