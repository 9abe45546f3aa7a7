'use strict';
// The page of korvane-cli watch --listen: the same JSON API a script uses, with the token kept in
// this browser's storage. Plain script, no build step.
(function () {
  const TOKEN_KEY = 'korvane-token';
  const PLATFORMS = ['抖音', '快手', '虎牙'];
  const STATES = { idle: '空闲', monitoring: '监控中', recording: '录制中', error: '出错' };
  const $ = (id) => document.getElementById(id);

  // A token given in the address's fragment (never sent to the server) is kept, and dropped from the address.
  const fragment = new URLSearchParams(location.hash.slice(1));
  if (fragment.get('token')) {
    localStorage.setItem(TOKEN_KEY, fragment.get('token'));
    history.replaceState(null, '', location.pathname + location.search);
  }

  const token = () => localStorage.getItem(TOKEN_KEY) || '';

  async function api(method, path, body) {
    const init = { method, headers: { Authorization: 'Bearer ' + token() }, credentials: 'omit' };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const response = await fetch(path, init);
    if (response.status === 401) {
      showLogin('令牌无效，请重新输入');
      throw new Error('unauthorized');
    }
    let data = null;
    try { data = await response.json(); } catch (e) { data = null; }
    return { status: response.status, data };
  }

  function el(tag, attrs, children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === 'text') node.textContent = v;
      else if (k === 'class') node.className = v;
      else node.setAttribute(k, v);
    }
    for (const c of children || []) node.appendChild(c);
    return node;
  }

  function showLogin(message) {
    $('app').hidden = true;
    $('login').hidden = false;
    $('login-error').textContent = message || '';
  }

  function formatTime(ms) {
    if (!ms) return '—';
    return new Date(ms).toLocaleString('zh-CN', { hour12: false });
  }

  function formatBytes(n) {
    if (!n) return '0 B';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let i = 0;
    let v = Number(n);
    while (v >= 1024 && i < units.length - 1) { v /= 1024; i++; }
    return v.toFixed(i ? 1 : 0) + ' ' + units[i];
  }

  function streamerCard(s) {
    const state = s.state || 'idle';
    const toggle = el('input', { type: 'checkbox', class: 'monitor', 'data-id': String(s.id) });
    toggle.checked = s.monitor === 1;
    toggle.addEventListener('change', async () => {
      toggle.disabled = true;
      try {
        const r = await api('POST', '/api/streamers/' + s.id + '/monitor', { on: toggle.checked });
        if (r.status !== 200) toggle.checked = !toggle.checked;
      } finally {
        toggle.disabled = false;
        refreshSoon();
      }
    });
    const remove = el('button', { type: 'button', class: 'remove', text: '删除' });
    remove.addEventListener('click', async () => {
      if (!confirm('删除主播 ' + s.nickname + '？录制记录会保留。')) return;
      await api('DELETE', '/api/streamers/' + s.id);
      refresh();
    });
    const lines = [
      (PLATFORMS[s.platform] || '平台 ' + s.platform) + (s.remark ? ' · ' + s.remark : ''),
      '上次检查：' + formatTime(s.last_check),
    ];
    if (s.segment && s.segment.size) lines.push('当前片段：' + s.segment.size + ' · ' + s.segment.time);
    if (s.last_error) lines.push('最近错误：' + s.last_error);
    return el('li', { class: 'card', 'data-id': String(s.id), 'data-state': state }, [
      el('div', { class: 'top' }, [
        el('span', { class: 'name', text: s.nickname || String(s.id) }),
        el('span', { class: 'state state-' + state, text: STATES[state] || state }),
      ]),
      ...lines.map((t) => el('div', { class: 'meta', text: t })),
      el('div', { class: 'actions' }, [
        el('label', { class: 'switch' }, [toggle, el('span', { text: '监控' })]),
        remove,
      ]),
    ]);
  }

  async function loadStreamers() {
    const r = await api('GET', '/api/streamers');
    const list = $('streamer-list');
    list.replaceChildren(...(r.data || []).map(streamerCard));
    $('streamers-empty').hidden = (r.data || []).length > 0;
  }

  async function loadHistory() {
    const r = await api('GET', '/api/history');
    // Each cell carries its column's name, shown beside it when the rows are stacked on a phone; a
    // file's name that is cut short keeps its full text as the title.
    const cell = (label, cls, children) => el('td', { 'data-label': label, class: cls }, children);
    const rows = (r.data || []).map((h) => {
      const name = h.filename || '';
      const file = h.status === 1 ? el('a', { href: h.download, text: name || '下载', title: name, target: '_blank' })
                                  : el('span', { text: name, title: name });
      return el('tr', { 'data-id': String(h.id) }, [
        cell('主播', 'nickname', [el('span', { text: h.nickname || '' })]),
        cell('开始时间', 'time', [el('span', { text: h.begin_time || '' })]),
        cell('文件', 'file', [file]),
        cell('大小', 'size', [el('span', { text: formatBytes(h.filesize) })]),
        cell('时长', 'duration', [el('span', { text: (h.duration || 0) + ' 秒' })]),
      ]);
    });
    $('history-rows').replaceChildren(...rows);
    $('history-empty').hidden = rows.length > 0;
  }

  async function loadSettings() {
    const r = await api('GET', '/api/settings');
    $('settings-file').textContent = r.data ? r.data.file : '';
    $('settings-text').textContent = r.data ? r.data.text : '';
  }

  let timer = null;
  async function refresh() {
    clearTimeout(timer);
    try {
      await Promise.all([loadStreamers(), loadHistory()]);
      document.body.dataset.loaded = '1';
    } catch (e) {
      if (e.message === 'unauthorized') return;
    }
    timer = setTimeout(refresh, 3000);
  }
  function refreshSoon() { clearTimeout(timer); timer = setTimeout(refresh, 300); }

  $('add-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const button = $('add-button');
    const message = $('add-message');
    button.disabled = true;
    message.className = 'message';
    message.textContent = '正在解析链接...';
    try {
      const r = await api('POST', '/api/streamers', { url: $('add-url').value.trim() });
      if (r.status === 201) {
        message.textContent = '已添加：' + r.data.nickname;
        $('add-url').value = '';
      } else {
        message.className = 'message error';
        message.textContent = (r.data && r.data.error) || ('添加失败（' + r.status + '）');
      }
    } finally {
      button.disabled = false;
      refresh();
    }
  });

  $('login-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    localStorage.setItem(TOKEN_KEY, $('token').value.trim());
    start();
  });

  $('logout').addEventListener('click', () => {
    localStorage.removeItem(TOKEN_KEY);
    showLogin('');
  });

  function start() {
    if (!token()) { showLogin(''); return; }
    $('login').hidden = true;
    $('app').hidden = false;
    loadSettings().catch(() => {});
    refresh();
  }
  start();
})();
