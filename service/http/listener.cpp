#include "service/http/listener.h"

#include <unistd.h>

#include "service/host/configuration.h"
#include "service/host/log_writer.h"
#include "service/host/port_mapping.h"

namespace quilmark {

// Placeholder until the TLS front end lands: publishes the first usable port and idles.
int32_t RunListener() {
    for (int slot = 1; slot <= 9; ++slot) {
        int32_t port = ReadPortSetting(slot);
        if (!IsUsablePort(port)) continue;
        if (!PortMapping::Instance().Publish(port)) return -1;
        for (;;) pause();
    }
    LogService("socket all port bind() failed.");
    return -1;
}

}  // namespace quilmark
