#pragma once
// Files served by a loopback test server, with the behaviours downloads
// must survive chosen by the request's query, so one server (or, later, a
// program of its own) covers every case:
//   /files/<name>                 the file; a Range "bytes=N-" or "bytes=N-M"
//                                 is answered 206 with Content-Range
//   ?norange=1                    Range ignored: 200 and the whole file
//   ?trickle=<bytes>:<ms>         the body in pieces with pauses between
//   ?drop=<offset>                the connection closes at that file offset
//   ?stall=<offset>               nothing more is sent from that file offset
//                                 until the client goes away
//   ?length=<n>                   Content-Length n announced
//   ?status=<code>                that status, with a short text body
//   ?hops=<n>                     302 to the same address with hops=n-1
//   ?downgrade=1                  302 to the same path over plain http
//   ?chunked=1[&repeat=<n>]       sent chunked, with no length at all (the
//                                 file n times over; pacing, drop and stall
//                                 do not apply)
// "/echo" answers 200 with the method, the Content-Type and the body, one
// per line.
// Queries combine ("?trickle=65536:50&drop=1000000"). Unknown names: 404.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "testing/loopback_http_server.h"

namespace tvq::testing {

class ServedFiles {
 public:
  void add(const std::string& name, std::string content);
  void clear();
  std::shared_ptr<const std::string> find(const std::string& name) const;
  // The handler that serves them (keeps a reference to this object).
  LoopbackHttpServer::Handler handler() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
};

HttpReply serve_file(const HttpRequest& request, const ServedFiles& files);

}  // namespace tvq::testing
