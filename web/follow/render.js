// SPDX-License-Identifier: GPL-3.0-or-later
// Puts the state's texts into the page. A text is only set when it changed, so that the
// alarms' live region announces what is new and nothing else.
'use strict';

(function (exports) {
  const T = globalThis.NolvarTexts;

  const BROKER_TEXTS = {
    connecting: 'broker: connecting',
    connected: 'broker: connected',
    lost: 'broker: lost, retrying',
    refused: 'broker: refused',
  };

  function setText(element, text) {
    if (element.textContent !== text) {
      element.textContent = text;
    }
  }

  function setState(element, text, kind) {
    setText(element, text);
    element.classList.toggle('good', kind === 'good');
    element.classList.toggle('bad', kind === 'bad');
  }

  class PageView {
    constructor(document) {
      this.document = document;
      this.element = (id) => document.getElementById(id);
      this.shownAlarms = null;
      this.shownLines = null;
    }

    // Everything that depends on the messages and on the time now.
    show(state, nowMs) {
      const $ = this.element;
      const brokerText = BROKER_TEXTS[state.broker] || `broker: ${state.broker}`;
      setState(
        $('broker'),
        state.brokerError && state.broker !== 'connected'
          ? `${brokerText} (${state.brokerError})`
          : brokerText,
        state.broker === 'connected' ? 'good' : 'bad',
      );
      if (state.station === 'online') {
        setState($('station'), 'ground station online', 'good');
      } else if (state.station === 'offline') {
        setState($('station'), 'ground station offline', 'bad');
      }
      const age = state.lineAgeMs(nowMs);
      setState($('last-heard'), T.lineAge(age), age !== null && age >= T.STALE_AFTER_MS ? 'bad' : '');
      this.showLink(state.link);
      this.showTelemetry(state.telemetry, nowMs);
      this.showAlarms(state.alarms);
      this.showLines(state.lines, state.linesReceived);
    }

    showLink(link) {
      const element = this.element('link');
      if (!link) {
        element.hidden = true;
        return;
      }
      const detail = link.reason || link.port || '';
      setText(element, `serial link: ${link.event}${detail ? ` (${detail})` : ''}, ${T.utcClock(link.time)} UTC`);
      element.hidden = false;
    }

    showTelemetry(t, nowMs) {
      if (!t) {
        return;
      }
      const $ = this.element;
      const flight = t.flight || {};
      setText($('altitude'), T.metres(flight.altitudeMetres));
      setText($('rate'), T.rate(flight.verticalRateMetresPerSecond));
      setText($('phase'), typeof flight.phase === 'string' ? flight.phase : T.NONE);
      setText($('max'), T.metres(flight.maxAltitudeMetres));
      setText($('burst'), T.burst(flight.burstTime));
      setText($('landing'), T.landing(flight.timeToLandingSeconds, flight.landingTime));

      setText($('battery'), T.volts(t.batteryVolts));
      setText($('charging'), T.volts(t.chargingVolts));
      setText($('capacitor'), `${T.volts(t.capacitorVolts)} (${T.ucMax(t.ucMaxVolts)})`);
      setText($('charge'), T.charge(t.chargePercent, t.chargeEstimated));
      setText($('pressure'), T.hectopascals(t.filteredPressureHpa));
      setText($('temperature'), T.celsius(t.temperatureCelsius));
      for (const [name, id, state, end] of [
        ['ascent', 'ascent-timer', t.ascentTimer, flight.ascentTimerEndTime],
        ['descent', 'descent-timer', t.descentTimer, flight.descentTimerEndTime],
      ]) {
        const shown = T.timer(name, state);
        setText($(`${id}-label`), shown.label);
        setText($(id), shown.text);
        setText($(`${id}-end`), T.timerEnd(name, end, nowMs));
      }
    }

    showAlarms(alarms) {
      if (alarms === this.shownAlarms) {
        return;
      }
      this.shownAlarms = alarms;
      const list = this.element('alarms');
      const items = alarms.map((alarm) => {
        const item = this.document.createElement('li');
        item.textContent =
          alarm.state === 'acknowledged' ? `${alarm.text} (acknowledged)` : alarm.text;
        item.dataset.kind = typeof alarm.kind === 'string' ? alarm.kind : '';
        item.classList.toggle('acknowledged', alarm.state === 'acknowledged');
        return item;
      });
      list.replaceChildren(...items);
      this.element('no-alarm').hidden = alarms.length > 0;
    }

    showLines(lines, received) {
      if (this.shownLines === received) {
        return;
      }
      this.shownLines = received;
      this.element('lines').replaceChildren(
        ...lines.map((text) => {
          const item = this.document.createElement('li');
          item.textContent = T.listLine(text);
          return item;
        }),
      );
    }
  }

  exports.PageView = PageView;
})(globalThis.NolvarRender = {});
