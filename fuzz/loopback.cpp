// A request to the sign-in server as a browser (or any local program) sends it: the head up
// to the first blank line, then the body; what the server reads of it and how it answers. The
// body also serves as an address the start address could send the browser on to: whatever it
// holds, the redirect stays the seven lines it is. The whole input also serves as the kernel's
// socket table the server reads its peers' owners from.
#include "Support.h"
#include "platform/loopback/LoopbackServer.h"

using sv::platform::LoopbackServer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    const QByteArray request = sv::fuzz::bytes(data, size);
    const qsizetype mark = request.indexOf("\r\n\r\n");
    const QByteArray head = mark < 0 ? request : request.left(mark);
    const QByteArray body = mark < 0 ? QByteArray() : request.mid(mark + 4);
    LoopbackServer::contentLength(head);
    LoopbackServer::target(head);
    const QByteArray redirect = LoopbackServer::redirect(QUrl(QString::fromUtf8(body)));
    if (redirect.count('\n') != 7 || redirect.count('\r') != 7) abort();
    const sv::platform::Fields fields = LoopbackServer::fieldsOf(head, body);
    LoopbackServer::reply(fields.isEmpty() ? LoopbackServer::failurePage()
                                           : LoopbackServer::successPage());
    const QHostAddress loopback(QHostAddress::LocalHost);
    sv::platform::tcpOwner(sv::platform::TcpEnds{loopback, 40000, loopback, 35000}, request);
    return 0;
}
