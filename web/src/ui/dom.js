// Small DOM helpers: h('button.primary', {onclick}, 'Text').

/**
 * @param {string} selector tag with optional .classes and #id
 * @param {Record<string, any>|null} [attrs]
 * @param {...any} children strings, nodes, arrays, null
 * @returns {HTMLElement}
 */
export function h(selector, attrs, ...children) {
  const [tagAndId, ...classes] = selector.split('.');
  const [tag, id] = tagAndId.split('#');
  const el = document.createElement(tag || 'div');
  if (id) el.id = id;
  if (classes.length) el.className = classes.join(' ');
  if (attrs) {
    for (const [key, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
      else if (key === 'class') el.className += (el.className ? ' ' : '') + value;
      else if (key === 'style' && typeof value === 'object') {
        for (const [prop, v] of Object.entries(value)) {
          if (prop.startsWith('--')) el.style.setProperty(prop, v);
          else el.style[prop] = v;
        }
      }
      else if (key === 'dataset') Object.assign(el.dataset, value);
      else if (key in el && typeof value !== 'string') el[key] = value;
      else el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(child instanceof Node ? child : String(child));
  }
}

/** Replaces the children of `el`. */
export function setChildren(el, ...children) {
  el.textContent = '';
  append(el, children);
}

/** Sets text only when it changed (avoids layout work at frame rate). */
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

/** A <select> with [value, label] options. */
export function select(options, value, attrs = {}) {
  const el = h('select', attrs, options.map(([v, label]) => h('option', { value: String(v) }, label)));
  el.value = String(value);
  return el;
}

/** A visually hidden element for screen readers. */
export function srOnly(tag = 'div', attrs = {}) {
  return h(`${tag}.sr-only`, attrs);
}
