// The live plots, drawn by uPlot (bundled with the page: /operator/vendor/), each from the
// feed's columns; redrawn whenever a sample arrives.
import uPlot from '/operator/vendor/uPlot.esm.js';

const kAxis = {stroke: '#9aa0ad', grid: {stroke: '#2a2e3a'}, ticks: {stroke: '#2a2e3a'}};

function Options(width, series, extraAxis = {}) {
  return {
    width,
    height: 160,
    legend: {show: series.length > 1},
    cursor: {drag: {x: false, y: false}},
    scales: {x: {time: true}},
    axes: [kAxis, {...kAxis, ...extraAxis}],
    series: [{}, ...series],
  };
}

export class Plots {
  // `feed` holds the columns; `published` the return at each bet, drawn beside the paid one.
  constructor(feed) {
    this.feed = feed;
    this.published = null;
    this.charts = [];
  }

  Build(published) {
    for (const {chart} of this.charts) chart.destroy();
    this.charts = [];
    this.published = published;
    const c = this.feed.columns;
    const percent = {values: (u, ticks) => ticks.map((v) => `${(v * 100).toFixed(1)}%`)};
    const publishedAtMax = published.length ? published[published.length - 1].return : null;
    const publishedAtMin = published.length ? published[0].return : null;
    const defs = [
      ['plot-spins', [{label: 'spins/s', stroke: '#f5c542'}], () => [c.t, c.spins]],
      ['plot-players', [{label: 'players', stroke: '#7bc8f5'}], () => [c.t, c.players]],
      ['plot-jackpot', [{label: 'meter', stroke: '#ff9f43'}], () => [c.t, c.jackpot]],
      ['plot-money', [{label: 'bet', stroke: '#7be07b'}, {label: 'paid', stroke: '#ff7a7a'}],
       () => [c.t, c.bet, c.paid]],
      ['plot-rtp', [{label: 'last hour', stroke: '#f5c542'}, {label: 'last day', stroke: '#7bc8f5'},
                    {label: `published, bet ${published[0]?.bet}`, stroke: '#9aa0ad', dash: [4, 4]},
                    {label: `published, bet ${published[published.length - 1]?.bet}`,
                     stroke: '#d0d0d8', dash: [2, 6]}],
       () => [c.t, c.rtpHour, c.rtpDay, c.t.map(() => publishedAtMin), c.t.map(() => publishedAtMax)],
       percent],
    ];
    for (const [id, series, data, axis] of defs) {
      const host = document.getElementById(id);
      const width = Math.max(280, host.clientWidth || 320);
      const chart = new uPlot(Options(width, series, axis), data(), host);
      this.charts.push({chart, data});
    }
  }

  Redraw() {
    for (const {chart, data} of this.charts) chart.setData(data());
  }
}
