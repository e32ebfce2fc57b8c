// Which device of a search's list is the one that runs on the slot: the
// program refuses to start it again, so its row says that it runs instead.

/**
 * @param {{name?: string, serialNumber?: string}} found a device of "listdevices"
 * @param {{device?: {name?: string, serialNumber?: string}}|null} status the slot's "currentdeviceinfo"
 * @param {boolean} running whether a device runs on the slot
 */
export function isRunningDevice(found, status, running) {
  const current = status?.device;
  if (!running || !current?.name || found?.name !== current.name) return false;
  // Two headsets of one model share a name; their serial numbers tell them apart.
  return !(found.serialNumber && current.serialNumber && found.serialNumber !== current.serialNumber);
}
