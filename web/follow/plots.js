// SPDX-License-Identifier: GPL-3.0-or-later
// Altitude and vertical rate over the whole flight, in UTC, with uPlot (the global `uPlot`).
// Redrawn at most once a second: a phone follows a busy line without heating up.
'use strict';

(function (exports) {
  const REDRAW_EVERY_MS = 1000;
  const GRID = { stroke: '#3a3f44', width: 1 };
  const AXIS = { stroke: '#c8c8c8', grid: GRID, ticks: GRID };

  // Ticks in UTC on a 24-hour clock, to the second over spans of minutes.
  function utcTicks(u, splits) {
    const span = splits.length > 1 ? splits[splits.length - 1] - splits[0] : 0;
    return splits.map((seconds) => {
      const clock = globalThis.NolvarTexts.utcClock(new Date(seconds * 1000));
      return span < 600 ? clock : clock.slice(0, 5);
    });
  }

  function options(title, unit, colour, width) {
    return {
      title,
      width,
      height: 220,
      legend: { show: false },
      cursor: { drag: { x: true, y: false } },
      scales: { x: { time: true } },
      axes: [
        { ...AXIS, label: 'UTC', labelSize: 18, values: utcTicks },
        { ...AXIS, label: unit, labelSize: 18, size: 60 },
      ],
      series: [{}, { label: title, stroke: colour, width: 2, spanGaps: false }],
    };
  }

  class FlightPlots {
    // Draws into the two elements; they take their container's width.
    constructor(uPlot, altitudeElement, rateElement) {
      const width = Math.max(200, altitudeElement.clientWidth);
      this.altitude = new uPlot(
        options('altitude', 'm', '#4fc3f7', width),
        [[], []],
        altitudeElement,
      );
      this.rate = new uPlot(
        options('vertical rate', 'm/s', '#ffb74d', width),
        [[], []],
        rateElement,
      );
      this.elements = [altitudeElement, rateElement];
      this.lastDrawn = 0;
      this.pending = null;
      this.latest = null;
      window.addEventListener('resize', () => this.resize());
    }

    resize() {
      const width = Math.max(200, this.elements[0].clientWidth);
      this.altitude.setSize({ width, height: 220 });
      this.rate.setSize({ width, height: 220 });
    }

    // Shows the series now or, within a second of the last drawing, a second after it.
    show(series) {
      this.latest = series;
      if (this.pending) {
        return;
      }
      const wait = this.lastDrawn + REDRAW_EVERY_MS - Date.now();
      if (wait <= 0) {
        this.draw();
      } else {
        this.pending = setTimeout(() => this.draw(), wait);
      }
    }

    draw() {
      this.pending = null;
      this.lastDrawn = Date.now();
      const { times, altitude, rate } = this.latest;
      this.altitude.setData([times, altitude]);
      this.rate.setData([times, rate]);
      this.elements[0].dataset.points = String(times.length);
    }
  }

  exports.FlightPlots = FlightPlots;
})(globalThis.NolvarPlots = {});
