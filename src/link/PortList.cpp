/*
 * Asks libserialport for the machine's serial ports and copies each one into a PortRecord. The
 * library's array is walked up to its null entry and then freed as a whole, so the records must
 * own their strings by then.
 */
#include "link/PortList.h"

#include <fmt/format.h>
#include <libserialport.h>

#include <algorithm>

#include "link/DebugLog.h"

namespace qrv {

std::vector<PortRecord> portListLocal() {
  std::vector<PortRecord> out;
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* msg = sp_last_error_message();
    dlog::error(fmt::format("***Exception Port.List:{}", msg ? msg : "unknown error"));
    sp_free_error_message(msg);
    return out;
  }
  for (sp_port** p = ports; p && *p; ++p) {
    PortRecord rec;
    if (const char* name = sp_get_port_name(*p)) rec.name = name;
    // The USB queries run only for USB transport, so other ports keep the defaults 0, 0 and "-"; a
    // USB device without a serial number keeps "-" too.
    if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) {
      int vid = 0;
      int pid = 0;
      if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
        rec.vid = static_cast<std::uint16_t>(vid);
        rec.pid = static_cast<std::uint16_t>(pid);
      }
      if (const char* serial = sp_get_port_usb_serial(*p)) rec.uuid = serial;
      if (const char* desc = sp_get_port_description(*p)) rec.description = desc;
    }
    out.push_back(std::move(rec));
  }
  sp_free_port_list(ports);
  std::sort(out.begin(), out.end(),
            [](const PortRecord& a, const PortRecord& b) { return a.name < b.name; });
  return out;
}

}  // namespace qrv
