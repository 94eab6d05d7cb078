// SPDX-License-Identifier: GPL-3.0-or-later
// The page's one connection: MQTT over WebSockets to the broker (MQTT.js's browser bundle,
// the global `mqtt`), subscribe only. On every connection it subscribes to the station's
// topics and to the flight's history; the history is taken once (the retained one, or the
// first one the station sends) and then left, since it comes again every 10 s and only
// says what the telemetry already brought.
'use strict';

(function (exports) {
  const TOPICS = ['telemetry', 'line', 'status', 'alarms'];

  // The broker's WebSocket URL when the page names none: the page's own host and port, as
  // when the broker serves the page itself.
  function defaultBrokerUrl(location) {
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    return `${scheme}://${location.host}`;
  }

  // Connects and hands every message to onMessage(topic, text, retained) and every change
  // of the connection to onState(state, detail): 'connecting', 'connected', 'lost' (MQTT.js
  // tries again every few seconds) or 'refused'.
  function follow(mqtt, url, prefix, onMessage, onState) {
    const client = mqtt.connect(url, {
      clientId: `nolvar-follow-${Math.random().toString(16).slice(2, 10)}`,
      clean: true,
      keepalive: 30,
      reconnectPeriod: 3000,
      connectTimeout: 10000,
      resubscribe: false, // every connection subscribes itself, history included
    });
    const history = `${prefix}/history`;
    let wantHistory = true;

    client.on('connect', () => {
      onState('connected', '');
      wantHistory = true;
      client.subscribe(
        [...TOPICS.map((name) => `${prefix}/${name}`), history],
        { qos: 1 },
        (error) => {
          if (error) {
            onState('refused', String(error.message || error));
          }
        },
      );
    });
    client.on('message', (topic, payload, packet) => {
      if (topic === history) {
        if (!wantHistory) {
          return;
        }
        wantHistory = false;
        client.unsubscribe(history);
      }
      onMessage(topic, new TextDecoder().decode(payload), Boolean(packet.retain));
    });
    client.on('reconnect', () => onState('connecting', ''));
    client.on('close', () => onState('lost', ''));
    client.on('error', (error) => onState('lost', String(error.message || error)));
    return client;
  }

  // The stations that publish under nolvar/: calls onStation(prefix, status) for each
  // retained or new status, for a page opened without a prefix.
  function discover(mqtt, url, onStation, onState) {
    const client = mqtt.connect(url, { reconnectPeriod: 3000, connectTimeout: 10000 });
    client.on('connect', () => {
      onState('connected', '');
      client.subscribe('nolvar/+/status');
    });
    client.on('message', (topic, payload) => {
      const text = new TextDecoder().decode(payload);
      if (text === 'online' || text === 'offline') {
        onStation(topic.slice(0, -'/status'.length), text);
      }
    });
    client.on('reconnect', () => onState('connecting', ''));
    client.on('close', () => onState('lost', ''));
    return client;
  }

  Object.assign(exports, { defaultBrokerUrl, follow, discover, TOPICS });
})(typeof module === 'object' && module.exports ? module.exports : (globalThis.NolvarConnection = {}));
