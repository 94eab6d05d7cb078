// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the page: reads its URL parameters, connects, and shows what arrives.
//
//   index.html?prefix=nolvar/field-laptop[&broker=wss://broker.example.org:8081]
//
// Without a broker the page's own host and port are the broker's (mosquitto serves the
// page on its WebSockets listener); without a prefix it lists the stations it finds.
'use strict';

(function () {
  const { FollowState } = globalThis.NolvarState;
  const { follow, discover, defaultBrokerUrl } = globalThis.NolvarConnection;
  const { PageView } = globalThis.NolvarRender;
  const { FlightPlots } = globalThis.NolvarPlots;

  const TICK_MS = 1000; // the ages and countdowns tick in the browser

  const parameters = new URLSearchParams(window.location.search);
  const broker = parameters.get('broker') || defaultBrokerUrl(window.location);
  const prefix = (parameters.get('prefix') || '').replace(/\/+$/, '');

  const state = new FollowState(prefix);
  const view = new PageView(document);
  let scheduled = false;

  function showSoon() {
    if (!scheduled) {
      scheduled = true;
      setTimeout(() => {
        scheduled = false;
        view.show(state, Date.now());
      }, 50);
    }
  }

  function setBroker(connection, detail) {
    state.broker = connection;
    state.brokerError = detail;
    document.body.dataset.broker = connection;
    showSoon();
  }

  if (!prefix) {
    const nav = document.getElementById('stations');
    const list = document.getElementById('station-list');
    nav.hidden = false;
    for (const section of document.querySelectorAll('main > section')) {
      section.hidden = true; // nothing to show before a station is chosen
    }
    const found = new Map();
    discover(
      globalThis.mqtt,
      broker,
      (stationPrefix, status) => {
        found.set(stationPrefix, status);
        list.replaceChildren(
          ...[...found].map(([name, now]) => {
            const item = document.createElement('li');
            const link = document.createElement('a');
            const query = new URLSearchParams(parameters);
            query.set('prefix', name);
            link.href = `?${query}`;
            link.textContent = name;
            item.append(link, ` (${now})`);
            return item;
          }),
        );
      },
      setBroker,
    );
    return;
  }

  document.getElementById('prefix').textContent = prefix;
  document.title = `Nolvar: ${prefix}`;
  const plots = new FlightPlots(
    globalThis.uPlot,
    document.getElementById('plot-altitude'),
    document.getElementById('plot-rate'),
  );
  const client = follow(
    globalThis.mqtt,
    broker,
    prefix,
    (topic, text, retained) => {
      const before = state.series;
      const length = before.times.length;
      state.receive(topic, text, retained, Date.now());
      if (state.series !== before || state.series.times.length !== length) {
        plots.show(state.series);
      }
      showSoon();
    },
    setBroker,
  );
  setInterval(() => view.show(state, Date.now()), TICK_MS);
  // For the tests and for a look from the browser's console.
  globalThis.nolvarFollow = { state, client, plots };
})();
