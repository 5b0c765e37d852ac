/*
 * Drives the panel's Modbus TCP server over real loopback sockets and checks the register map, the
 * refused functions, the address list, many clients at once and the closing of broken or stalled
 * connections. Panel starts a form with known channels on a free port. The server is served by the
 * main thread's event loop, so blocking libmodbus clients run on threads of their own, while plain
 * sockets are polled by collect(), which turns the loop between reads. Form, log and local
 * database are touched from the main thread alone.
 */
#include <QtTest>

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <future>
#include <thread>

#include "exchange_peers.h"
#include "fleet/fleet.h"
#include "fleet/modbus_server.h"
#include "form_fixture.h"

namespace {

// The server answers on this thread's event loop: blocking clients run on threads of their own
// while the loop turns here.
template <typename F>
auto offThread(F f)
{
    // The future is polled without waiting and the loop gets up to 5 ms a turn, for at most 60 s.
    // get() then hands over the result, or rethrows what the function threw.
    auto result = std::async(std::launch::async, std::move(f));
    QElapsedTimer t;
    t.start();
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result.get();
}

// Owns a libmodbus context: the destructor closes and frees it, so an early return in a test also
// drops the connection. It must not be copied, since both copies would free the same context.
struct Client {
    modbus_t* ctx = nullptr;
    explicit Client(int port)
    {
        ctx = modbus_new_tcp("127.0.0.1", port);
        // Five seconds and no microseconds: the answer has to wait for its turn in the main
        // thread's event loop.
        modbus_set_response_timeout(ctx, 5, 0);
    }
    ~Client()
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    bool connect() { return modbus_connect(ctx) == 0; }
};

// A running panel with one channel row for each case of the map. The port is chosen before the
// constructor's body runs, which puts it into the settings.
struct Panel {
    FormFixture f;
    TForm1* form = nullptr;
    int port = closedPort();

    explicit Panel(const QString& allow = {})
    {
        f.db.exec(QStringLiteral("INSERT INTO object (name, id) VALUES ('CTP5', 5)"));
        // 101 is a plain value in range, 102 has no value, 103 holds 200 above its maximum of 150,
        // 104 has a formula that cannot be evaluated, two rows share id 7, and the last row has id
        // 0, which has no register.
        f.db.exec(QStringLiteral(
            "INSERT INTO main (vivod, slot, number, id, name, formula, value, `datetime`, type, `min`, `max`) VALUES "
            "(1, 1, 1, 101, 'Т1', 'x', 95.3, NOW(), 0, 70, 150),"
            "(1, 1, 2, 102, 'Т2', 'x', NULL, NOW(), 0, 0, 100),"
            "(1, 1, 3, 103, 'Т3', 'x', 200, NOW(), 0, 70, 150),"
            "(0, 1, 4, 104, 'Р1', 'bogus+x', 5, NOW(), 0, 0, 100),"
            "(0, 1, 5, 7, 'дубль а', 'x', 1, NOW(), 0, 0, 100),"
            "(0, 1, 6, 7, 'дубль б', 'x', 2, NOW(), 0, 0, 100),"
            "(0, 1, 7, 0, 'без id', 'x', 3, NOW(), 0, 0, 100)"));
        // Port and address list must be set before start(), which brings the server up with them.
        f.settings.modbusPort = port;
        f.settings.modbusAllow = allow;
        form = &f.start();
        // With the timer stopped, the map changes only when a test calls the handler itself; the
        // call below fills it for the first time.
        form->tUpdMnemo->stop();
        form->tUpdMnemoTimer();
    }
};

// A channel takes two registers from 2 * (id - 1): id 1 is at 0 and 1, id 101 at 200 and 201. A
// failed read gives -12345, which cannot be mixed up with the NaN of a channel without a value.
float channelValue(modbus_t* ctx, int id)
{
    uint16_t regs[2];
    if (modbus_read_input_registers(ctx, 2 * (id - 1), 2, regs) != 2)
        return -12345;
    return modbus_get_float_abcd(regs);
}

// A plain socket from a chosen loopback address.
int connectFrom(const char* source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // The system completes the handshake on the listening socket by itself, so this blocking
    // connect returns although the event loop is not turning. The caller closes the descriptor.
    return fd;
}

// Bytes that came back within the time, or until the server closed: (bytes, closed).
QPair<QByteArray, bool> collect(int fd, int want, int ms = 3000)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < want && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // Zero bytes mean an orderly close, and an error other than "nothing there yet" counts as
        // closed too. Bytes received before that are still returned.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return {got, true};
        if (n > 0)
            got.append(buf, int(n));
    }
    return {got, false};
}

// A request of 12 bytes. Its answer has 13: nine ahead of the data and four for the two registers
// of one float.
const QByteArray kReadFirstChannel = QByteArray::fromHex("000100000006ff0400000002");

} // namespace

class ModbusServerTest : public QObject {
    Q_OBJECT
private slots:
    void map_valuesNanAlarmBitsAndHealth();
    void writesAndHoldingReads_refusedAsIllegalFunction();
    void addresses_outsideTheListAreClosed();
    void fiftyClientsAtOnce_allServed();
    void splitAndMalformedFrames();
    void halfFrameAndUnreadAnswers_closedWithOneLineEach();
};

void ModbusServerTest::map_valuesNanAlarmBitsAndHealth()
{
    Panel p;
    // The lambda takes a copy of the port and nothing of the form, because it runs on another
    // thread.
    const auto result = offThread([port = p.port] {
        Client c(port);
        QList<float> values;
        uint8_t bits[4] = {};
        uint16_t health[7] = {};
        // An empty result makes the size check below fail before values[0] is read.
        if (!c.connect())
            return std::make_tuple(values, QByteArray(), QList<int>());
        for (int id : {101, 102, 103, 104, 7, 50})
            values << channelValue(c.ctx, id);
        // Alarm bits sit at id - 1, so address 100 and three more cover ids 101 to 104.
        modbus_read_input_bits(c.ctx, 100, 4, bits);
        modbus_read_input_registers(c.ctx, 65000, 7, health);
        QList<int> h;
        for (uint16_t v : health)
            h << v;
        return std::make_tuple(values, QByteArray(reinterpret_cast<const char*>(bits), 4), h);
    });
    const auto& [values, bits, health] = result;
    // The values stand in the order of the ids asked for: 101, 102, 103, 104, 7, 50.
    QCOMPARE(values.size(), 6);
    QCOMPARE(values[0], 95.3f);
    QVERIFY(std::isnan(values[1])); // no raw value
    QCOMPARE(values[2], 200.0f);
    QVERIFY(std::isnan(values[3])); // a formula the evaluator refuses
    QVERIFY(std::isnan(values[4])); // an id two rows share
    QVERIFY(std::isnan(values[5])); // no such channel
    // libmodbus unpacks one bit into each byte, so the third byte is id 103.
    QCOMPARE(bits, QByteArray::fromHex("00000100")); // 103 is above its maximum after the pass
    QCOMPARE(health.size(), 7);
    QVERIFY(health[1] < 600);  // seconds since start
    QCOMPARE(health[2], 1);    // database connected
    QCOMPARE(health[3], 0);    // no serial line open
    QVERIFY(health[4] <= 2);   // the map is fresh
    QCOMPARE(health[5], 0);    // no broker
    QCOMPARE(health[6], 5);    // ids in range, a shared one once
    QVERIFY(logHas(*p.form, QStringLiteral("Modbus: id 7 есть у 2 строк таблицы main, в регистрах NaN")));

    // the next tick brings a new value; with the database gone the map keeps it and says so
    p.f.db.exec("UPDATE main SET value=96.5 WHERE id=101");
    // This tick has to come before the disconnect, so that the map picks up 96.5. The tick after
    // it runs without a database, leaves the value alone and clears the register at 65002.
    p.form->tUpdMnemoTimer();
    p.form->btnDBDisconnectClick();
    p.form->tUpdMnemoTimer();
    const auto later = offThread([port = p.port] {
        Client c(port);
        // Starts at 9, so a read that failed could not pass for the expected 0.
        uint16_t up = 9;
        c.connect();
        modbus_read_input_registers(c.ctx, 65002, 1, &up);
        return qMakePair(channelValue(c.ctx, 101), int(up));
    });
    QCOMPARE(later.first, 96.5f);
    QCOMPARE(later.second, 0);
}

void ModbusServerTest::writesAndHoldingReads_refusedAsIllegalFunction()
{
    Panel p;
    const QList<int> errors = offThread([port = p.port] {
        Client c(port);
        QList<int> out;
        if (!c.connect())
            return out;
        uint16_t regs[2] = {1, 2};
        uint8_t bits[2] = {1, 0};
        // Turns a refusal into its error code and an accepted call into 0. libmodbus reports the
        // server's exception through errno, which is read here before another call can change it.
        auto refused = [&](int rc) { out << (rc == -1 ? errno : 0); };
        refused(modbus_write_register(c.ctx, 0, 7));
        refused(modbus_write_registers(c.ctx, 0, 2, regs));
        refused(modbus_write_bit(c.ctx, 0, 1));
        refused(modbus_write_bits(c.ctx, 0, 2, bits));
        refused(modbus_read_registers(c.ctx, 0, 2, regs));
        refused(modbus_read_bits(c.ctx, 0, 2, bits));
        // the connection stays usable
        out << (channelValue(c.ctx, 101) == 95.3f ? 0 : -1);
        return out;
    });
    const int ill = EMBXILFUN;
    // Six refused calls, then 0 from the read that follows them on the same connection.
    QCOMPARE(errors, (QList<int>{ill, ill, ill, ill, ill, ill, 0}));
    QCOMPARE(p.f.db.scalar("SELECT value FROM main WHERE id=101").toDouble(), 95.3);
}

void ModbusServerTest::addresses_outsideTheListAreClosed()
{
    {
        // no list: this computer only
        Panel p;
        // The connection itself succeeds even for a client that is not allowed; the refusal shows
        // as a close without a byte of answer.
        const int other = connectFrom("127.0.0.2", p.port);
        QVERIFY(other >= 0);
        ::send(other, kReadFirstChannel.constData(), size_t(kReadFirstChannel.size()), MSG_NOSIGNAL);
        const auto answer = collect(other, 13);
        QVERIFY(answer.second);
        QVERIFY(answer.first.isEmpty());
        ::close(other);
        QVERIFY(logHas(*p.form, QStringLiteral("Modbus: клиенту 127.0.0.2 отказано (его нет в ModbusAllow)")));

        const int local = connectFrom("127.0.0.1", p.port);
        ::send(local, kReadFirstChannel.constData(), size_t(kReadFirstChannel.size()), MSG_NOSIGNAL);
        QCOMPARE(collect(local, 13).first.size(), 13);
        ::close(local);
    }
    {
        // a list: what it names, and nothing else, not even this computer
        Panel p(QStringLiteral("127.0.0.2, 10.1.0.0/16; nonsense"));
        // The entries in the list are parted by a comma and a semicolon; the one that makes no
        // sense is logged, and the others still apply.
        QVERIFY(logHas(*p.form, QStringLiteral("Modbus: адрес «nonsense» в ModbusAllow не понят и пропущен")));
        const int listed = connectFrom("127.0.0.2", p.port);
        ::send(listed, kReadFirstChannel.constData(), size_t(kReadFirstChannel.size()), MSG_NOSIGNAL);
        QCOMPARE(collect(listed, 13).first.size(), 13);
        ::close(listed);
        const int local = connectFrom("127.0.0.1", p.port);
        ::send(local, kReadFirstChannel.constData(), size_t(kReadFirstChannel.size()), MSG_NOSIGNAL);
        QVERIFY(collect(local, 13).second);
        ::close(local);
    }
    {
        // a port someone else holds: one line, the panel goes on
        SilentPort taken;
        // Panel picks a free port for itself, so the occupied one needs a bare fixture.
        FormFixture f;
        f.settings.modbusPort = taken.port();
        TForm1& form = f.start();
        QVERIFY(logHas(form, QStringLiteral("Modbus: порт %1 недоступен (Address already in use)").arg(taken.port())));
        QVERIFY(!form.fleet->modbus()->isListening());
    }
}

void ModbusServerTest::fiftyClientsAtOnce_allServed()
{
    Panel p;
    constexpr int kClients = 50;
    // The counters and the flag are shared by the client threads and the main thread, which uses
    // them to hold the clients at two points: before the first read and before the close.
    std::atomic<int> connected{0};
    std::atomic<int> good{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, port = p.port] {
            Client c(port);
            if (!c.connect())
                return;
            ++connected;
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            uint16_t regs[100];
            // 100 registers from 200 cover ids 101 to 150, and the first pair is channel 101 with
            // 95.3. Twenty good reads by each of 50 clients make the 1000 awaited below.
            for (int r = 0; r < 20; ++r)
                if (modbus_read_input_registers(c.ctx, 200, 100, regs) == 100 && modbus_get_float_abcd(regs) == 95.3f)
                    ++good;
            // hold the connection until every client has read, so all are open at once
            while (good < kClients * 20 && go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    // The waiting macros turn the event loop, and so let the server accept and answer while the
    // threads block.
    QTRY_COMPARE_WITH_TIMEOUT(connected.load(), kClients, 30000);
    QTRY_COMPARE(p.form->fleet->modbus()->clientCount(), kClients);
    go = true;
    QTRY_COMPARE_WITH_TIMEOUT(good.load(), kClients * 20, 60000);
    // Lets go of a client still waiting in its last loop, so that the joins below can end.
    go = false;
    for (auto& t : threads)
        t.join();
    // The clients have closed by now, but the server learns of it only when the loop turns, hence
    // a wait and not a plain comparison.
    QTRY_COMPARE(p.form->fleet->modbus()->clientCount(), 0);
}

void ModbusServerTest::splitAndMalformedFrames()
{
    Panel p;
    // one request in single bytes, then two in one piece
    const int fd = connectFrom("127.0.0.1", p.port);
    for (char b : kReadFirstChannel) {
        ::send(fd, &b, 1, MSG_NOSIGNAL);
        // Turning the loop after each byte lets the server meet the request in pieces and not as
        // one whole.
        QCoreApplication::processEvents();
    }
    const auto one = collect(fd, 13);
    QCOMPARE(one.first.size(), 13);
    QCOMPARE(one.first.left(9), QByteArray::fromHex("000100000007ff0404"));
    const QByteArray two = kReadFirstChannel + kReadFirstChannel;
    ::send(fd, two.constData(), size_t(two.size()), MSG_NOSIGNAL);
    // Two requests sent as one piece must give two full answers, 2 * 13 bytes.
    QCOMPARE(collect(fd, 26).first.size(), 26);

    // a frame of another protocol ends that client alone
    const int bad = connectFrom("127.0.0.1", p.port);
    // Differs from the good request in its third and fourth bytes alone, the protocol field that
    // Modbus TCP keeps at zero.
    const QByteArray garbage = QByteArray::fromHex("0001beef0006ff0400000002");
    ::send(bad, garbage.constData(), size_t(garbage.size()), MSG_NOSIGNAL);
    QVERIFY(collect(bad, 1).second);
    ::close(bad);
    QVERIFY(logHas(*p.form, QStringLiteral("Modbus: клиент 127.0.0.1 прислал неверный кадр, соединение закрыто")));
    ::send(fd, kReadFirstChannel.constData(), size_t(kReadFirstChannel.size()), MSG_NOSIGNAL);
    QCOMPARE(collect(fd, 13).first.size(), 13);
    ::close(fd);
}

// Counts lines holding the text, not its occurrences, so a message that was logged twice can be
// told from one logged once.
int linesWith(const TForm1& form, const QString& text)
{
    int n = 0;
    for (const QString& l : form.logLines())
        n += l.contains(text) ? 1 : 0;
    return n;
}

void ModbusServerTest::halfFrameAndUnreadAnswers_closedWithOneLineEach()
{
    Panel p;
    // Two clients send half a request and fall silent: both go after the idle limit, told in one line.
    const int a = connectFrom("127.0.0.1", p.port);
    const int b = connectFrom("127.0.0.1", p.port);
    // Five of the request's 12 bytes, too few for the server to answer.
    for (int fd : {a, b})
        ::send(fd, kReadFirstChannel.constData(), 5, MSG_NOSIGNAL);
    QElapsedTimer held;
    held.start();
    // The first wait covers the whole idle limit and ten seconds more. The second client fell
    // silent at the same moment, so five seconds are enough for it.
    QVERIFY(collect(a, 1, ModbusServer::kPartialFrameMs + 10000).second);
    // Guards against closing too early; the 100 ms allow for timers that are not exact.
    QVERIFY(held.elapsed() >= ModbusServer::kPartialFrameMs - 100);
    QVERIFY(collect(b, 1, 5000).second);
    ::close(a);
    ::close(b);
    QCOMPARE(linesWith(*p.form, "Modbus: клиент 127.0.0.1 прислал часть кадра и замолчал, соединение закрыто"), 1);
    // a client that is still talking is not touched
    const int live = connectFrom("127.0.0.1", p.port);
    ::send(live, kReadFirstChannel.constData(), size_t(kReadFirstChannel.size()), MSG_NOSIGNAL);
    QCOMPARE(collect(live, 13).first.size(), 13);

    // A client that asks and never reads its answers goes once they pile up, told once.
    const int deaf = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, a small receive buffer fills soon, so the unread answers pile up on
    // the server's side.
    const int small = 4096;
    ::setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(p.port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    QCOMPARE(::connect(deaf, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // 1000 requests of 12 bytes make 12000 bytes, which ask for 13000 bytes of answers.
    const QByteArray burst = kReadFirstChannel.repeated(1000);
    const QString unread = QStringLiteral("Modbus: клиент 127.0.0.1 не читает ответы, соединение закрыто");
    QElapsedTimer t;
    t.start();
    bool closed = false;
    while (linesWith(*p.form, unread) == 0 && t.elapsed() < 120000) {
        // A full send buffer is no failure, and the next turn tries again. Another error means
        // that the server has closed the connection; sending then stops, and the loop turns on
        // until the log line appears or two minutes are over.
        if (!closed && ::send(deaf, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN && errno != EWOULDBLOCK)
            closed = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ::close(deaf);
    QCOMPARE(linesWith(*p.form, unread), 1);
    // the live client is still served
    ::send(live, kReadFirstChannel.constData(), size_t(kReadFirstChannel.size()), MSG_NOSIGNAL);
    QCOMPARE(collect(live, 13).first.size(), 13);
    ::close(live);
}

QTEST_MAIN(ModbusServerTest)
#include "tst_modbus_server.moc"
