/*
 * Binds a Unix socket in a temporary folder and listens without ever accepting, so the kernel
 * completes up to the backlog of connections and clients wait for a reply that never comes.
 */
#include "support/SilentSoundServer.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ravelt {

SilentSoundServer::SilentSoundServer()
    : m_path(m_directory.filePath(QStringLiteral("silent")).toLocal8Bit())
{
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, m_path.constData(), sizeof address.sun_path - 1);
    if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && listen(listener, 4) == 0) {
        m_listener = listener;
        return;
    }
    // On any failure the socket is closed and m_listener stays -1, so isListening is false.
    if (listener >= 0)
        ::close(listener);
}

SilentSoundServer::~SilentSoundServer()
{
    if (m_listener >= 0)
        ::close(m_listener);
}

} // namespace ravelt
