#include "tools/quil/review/review_server.h"

#include <httplib.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

#include "tools/quil/commands.h"
#include "tools/quil/review/page.h"
#include "tools/quil/review/review_session.h"
#include "tools/quil/station/stop.h"

namespace quil::cli::review {

namespace {

// A fixed set of workers and a short line of accepted connections: when the line is full the
// server stops accepting until a worker is free, and the system's backlog holds the rest.
class BoundedQueue : public httplib::TaskQueue {
  public:
    BoundedQueue() {
        // The threads start in the constructor's body, when the mutex and the condition variables
        // declared after threads_ already exist; Work uses them at once.
        for (int i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Work(); });
    }
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // With kWaitingSockets jobs in line this blocks the accepting thread until a worker takes
        // one. The test for shutdown_ keeps it from waiting for ever once the workers are ending.
        room_.wait(lock, [&] { return jobs_.size() < kWaitingSockets || shutdown_; });
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, so that a thread between its test and its wait cannot miss the
            // notification that follows.
            shutdown_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

  private:
    void Work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
                // An empty line here means shutdown. Jobs still queued at shutdown are run first,
                // because a worker leaves only when nothing is left.
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
                room_.notify_one();
            }
            // Run outside the lock: a job lasts as long as its connection, and holding the mutex
            // would serve one connection at a time.
            fn();
        }
    }
    std::vector<std::thread> threads_;
    std::deque<std::function<void()>> jobs_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    bool shutdown_ = false;
};

void Refuse(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

// The page gets the whole state back after a decision or an undo too, so it needs no second
// request to redraw.
void Answer(Session& session, httplib::Response& res) {
    res.set_content(session.StateJson(), "application/json");
}

void Routes(httplib::Server& server, Session& session, const std::string& nonce) {
    // The nonce is captured by copy and the session by reference, so the session must outlive the
    // server.
    server.Get("/", [&session, nonce](const httplib::Request&, httplib::Response& res) {
        // The nonce in this header must equal the one PageHtml puts in the markup, or the browser
        // refuses the page's own script and style.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" +
                           nonce +
                           "'; img-src 'self'; connect-src 'self'; base-uri 'none'; "
                           "form-action 'none'; frame-ancestors 'none'");
        res.set_content(PageHtml(nonce), "text/html; charset=utf-8");
    });
    server.Get("/api/state", [&session](const httplib::Request&, httplib::Response& res) {
        Answer(session, res);
    });
    server.Post("/api/decide", [&session](const httplib::Request& req, httplib::Response& res) {
        const std::string item = req.get_param_value("item");
        char* end = nullptr;
        const unsigned long index = std::strtoul(item.c_str(), &end, 10);
        std::string why;
        // Nine digits fit an unsigned long of 32 bits, so strtoul cannot overflow. When the number
        // itself is refused, Decide is not called and `why` stays empty, which selects the general
        // text.
        if (item.empty() || item.size() > 9 || *end != '\0' ||
            !session.Decide(index, req.get_param_value("value"), &why))
            return Refuse(res, 400, why.empty() ? "no such field in the queue" : why.c_str());
        Answer(session, res);
    });
    server.Post("/api/undo", [&session](const httplib::Request&, httplib::Response& res) {
        std::string why;
        // 409 covers both an empty history and a line that could not be written; the text tells
        // which.
        if (!session.Undo(&why)) return Refuse(res, 409, why.c_str());
        Answer(session, res);
    });
    server.Get(R"(/field/([0-9]{1,9})\.png)",
               [&session](const httplib::Request& req, httplib::Response& res) {
                   // The route's pattern admits one to nine digits, so stoul neither throws nor
                   // overflows.
                   const std::string* png = session.Picture(std::stoul(req.matches[1].str()));
                   if (png == nullptr) return Refuse(res, 404, "no picture");
                   res.set_content(*png, "image/png");
               });
}

}  // namespace

bool RandomHex(std::size_t count, std::string& out) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, hence the
        // loop over the remainder. `out` is left as it was on failure.
        const ssize_t n = ::getrandom(&bytes[got], count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    out.clear();
    for (const char b : bytes) {
        // High half first: the byte 0xa7 becomes "a7", so `count` bytes give twice as many
        // characters.
        out += kHex[(static_cast<unsigned char>(b) >> 4) & 15];
        out += kHex[static_cast<unsigned char>(b) & 15];
    }
    return true;
}

bool SameSecret(const std::string& given, const std::string& expected) {
    // The early return reveals the length alone, which is the same for each run's token.
    if (given.size() != expected.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return differ == 0;
}

bool LoopbackHost(const std::string& host, int port) {
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
}

}  // namespace quil::cli::review

namespace quil::cli {

int RunReview(const ReviewOptions& o) {
    using namespace review;
    std::string corrections = o.corrections;
    if (corrections.empty()) {
        // The default lies beside the results: "out/results.csv" gives "out/corrections.csv", and
        // a bare file name gives "corrections.csv" in the working directory.
        const std::size_t slash = o.results.find_last_of('/');
        corrections =
            (slash == std::string::npos ? std::string() : o.results.substr(0, slash + 1)) +
            "corrections.csv";
    }
    // Declared before the server, and so destroyed after it, since the routes hold a reference to
    // it.
    Session session;
    std::string why, token, nonce;
    if (!session.Open(o.job, o.results, corrections, o.operatorName, {o.doubt, o.reviewBlanks},
                      &why)) {
        std::fprintf(stderr, "quil: %s\n", why.c_str());
        return kExitFailed;
    }
    if (!RandomHex(kTokenBytes, token) || !RandomHex(16, nonce)) {
        std::fprintf(stderr, "quil: the system gives no random bytes for the page's token\n");
        return kExitFailed;
    }
    httplib::Server server;
    // httplib takes ownership of the queue and calls its shutdown when listening ends.
    server.new_task_queue = [] { return new BoundedQueue; };
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_read_timeout(kTimeoutSeconds, 0);
    server.set_write_timeout(kTimeoutSeconds, 0);
    server.set_keep_alive_timeout(kTimeoutSeconds);
    server.set_default_headers({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Referrer-Policy", "no-referrer"}});
    int port = o.port;
    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0) {
        // Prints the port asked for, as `port` may hold -1 by now.
        std::fprintf(stderr, "quil: cannot listen on 127.0.0.1:%d\n", o.port);
        return kExitFailed;
    }
    server.set_pre_routing_handler(
        [port, token](const httplib::Request& req, httplib::Response& res) {
            if (!LoopbackHost(req.get_header_value("Host"), port)) {
                Refuse(res, 403, "this page is served to 127.0.0.1 only");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!SameSecret(req.get_param_value("token"), token)) {
                Refuse(res, 403, "the address lacks the review's token: use the URL quil printed");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) Refuse(res, res.status, "not found");
    });
    Routes(server, session, nonce);

    station::InstallStopHandlers("quil: stopping the review\n");
    std::atomic<bool> done{false};
    // listen_after_bind blocks this thread, so another one has to call stop. `done` ends the
    // watcher when the server returns by itself; without it the join below would wait for a stop
    // request.
    std::thread watcher([&] {
        while (!done && !station::StopRequested()) station::PauseUnlessStopped(100);
        server.stop();
    });
    std::printf("http://127.0.0.1:%d/?token=%s\n", port, token.c_str());
    std::printf("%zu fields to review; decisions go to %s\n", session.Size(),
                session.CorrectionsPath().c_str());
    // Flushed because the next call blocks: a program reading the output through a pipe would
    // otherwise not see the URL.
    std::fflush(stdout);
    const bool served = server.listen_after_bind();
    done = true;
    watcher.join();
    station::RemoveStopHandlers();
    // A failed listen counts as an error only when nobody asked for the stop.
    if (!served && !station::StopRequested()) {
        std::fprintf(stderr, "quil: the review server stopped\n");
        return kExitFailed;
    }
    std::printf("quil: the decisions are in %s\n", session.CorrectionsPath().c_str());
    return kExitOk;
}

}  // namespace quil::cli
