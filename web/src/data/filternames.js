// The filters as the Filters panel names them; messages use the same words.
export const FILTER_NAMES = { HPF: 'High-pass', LPF: 'Low-pass', BSF: 'Notch' };
