/*
 * Drives a real panel form against a simulated rack on a pseudo-terminal and checks what ends up
 * in the database, the log and the memo views. A rig seeds the tables, opens the rack port and
 * keeps two running byte totals; sending a message spins the event loop until the total handled
 * equals the total sent, so the checks that follow see a finished message. On the line a message
 * ends with "}", carries slot frames such as "<1<…>1>", and may hold "$" to ask for setpoints. The
 * tests cover framing, decoding, broken input, transactions and the setpoint exchange, and the
 * last one lets the simulated rack build the messages itself.
 */
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "devices/rack_codec.h"
#include "devices/serial_port.h"
#include "fieldsim/pty_host.h"
#include "fieldsim/rack.h"
#include "form_fixture.h"

using fieldsim::PtyHost;
using fieldsim::RackDevice;

// A panel on its own database with the rack port open on a pty played by the simulated rack.
struct RackRig {
    // The order matters: the setup rows go in before the form exists, and the pty must be there
    // before its slave path can be written into the modem row. Then the local connection is
    // opened, then the rack table, and last the port. The setup list runs in the order given, one
    // statement per entry.
    explicit RackRig(const QStringList& setup = {})
    {
        for (const QString& sql : setup)
            f.db.exec(sql);
        // The period is 0, so bytes reach the panel just when a test sends them, which keeps the
        // byte totals and the expected log lines exact.
        RackDevice::Options o;
        o.periodMs = 0; // the test says when the rack talks
        host = std::make_unique<PtyHost>(std::make_unique<RackDevice>(o));
        // Borrowed from the host, which owns the device; it must not be used once the host is
        // gone.
        rack = host->deviceAs<RackDevice>();
        f.db.exec(QStringLiteral("INSERT INTO modem (name, device) VALUES ('corzina', '%1')").arg(host->slavePath()));
        form = &f.make();
        form->ZConNiz->connect();
        form->ZTcorzina->open();
        // Comes before the probe below is connected because Qt calls the slots of one signal in
        // the order they were connected. Connected earlier, the probe would count bytes the panel
        // had read but not yet decoded.
        form->btnActiveCorzinaClick();
        // Runs after the panel's own receive handler has returned: what it had read by then is handled.
        QObject::connect(form->SSCorzina, &SerialPort::OnRxData, form, [this] { handled = form->SSCorzina->readTotal(); });
    }
    // Put a message on the line and wait until the panel has read and handled every byte of it.
    void say(const QByteArray& bytes, int chunks = 1)
    {
        // Both totals run over the life of the rig, so a second message waits for the sum: after
        // 19 bytes and then 1 byte, the wait ends at 20.
        sent += bytes.size();
        rack->sendRaw(bytes, chunks, 20);
        QTRY_COMPARE(handled, sent);
    }
    // Reads straight from the table through the fixture's connection, so a test sees what was
    // stored and not what the form shows.
    QVariant value(int slot, int number)
    {
        return f.db.scalar(QStringLiteral("SELECT value FROM main WHERE slot=%1 AND number=%2").arg(slot).arg(number));
    }
    QVariant time(int slot, int number)
    {
        return f.db.scalar(QStringLiteral("SELECT datetime FROM main WHERE slot=%1 AND number=%2").arg(slot).arg(number));
    }

    // Members are destroyed in reverse order, so the host and its simulated rack go first while
    // the form, which the fixture holds, still exists.
    FormFixture f;
    std::unique_ptr<PtyHost> host;
    RackDevice* rack = nullptr;
    TForm1* form = nullptr;
    // Bytes put on the line so far, compared with the port's own running read total as it stood
    // after the last receive event.
    qint64 sent = 0;
    qint64 handled = 0;
};

// Builds the row that tells the decoder how to cut a payload: "count" fields of "dlina" characters
// each. With ("AI2", 2, 6) a payload must be 12 characters long, as in "+01.00+02.00".
static QString kind(const QString& name, int count, int dlina)
{
    return QStringLiteral("INSERT INTO device_type (device, count, dlina) VALUES ('%1', %2, %3)").arg(name).arg(count).arg(dlina);
}

// Puts a module kind into a rack slot. The kind is linked by name, so it needs a matching
// device_type row for its frame to be decoded.
static QString slot(int num, const QString& dev)
{
    return QStringLiteral("INSERT INTO corzina (num, dev) VALUES (%1, '%2')").arg(num).arg(dev);
}

// Channel rows 1..n of a slot, each with value 7 and an old time, so untouched rows show.
static QString rows(int slot, int n)
{
    // One tuple per channel, so rows(1, 2) inserts numbers 1 and 2 in a single statement. n must
    // be at least 1, since VALUES without a tuple is not valid SQL.
    QStringList v;
    for (int k = 1; k <= n; ++k)
        v << QStringLiteral("(%1, %2, 7, '2001-01-01 00:00:00')").arg(slot).arg(k);
    return QStringLiteral("INSERT INTO main (slot, number, value, datetime) VALUES ") + v.join(QLatin1Char(','));
}

// Each test builds its own rig or fixture, so rows, port state and half-read messages do not carry
// over from one test to the next.
class RackTest : public QObject {
    Q_OBJECT
private slots:
    void controls_onTheirTabsAndCleared();
    void twoChannelSlot_storesValuesWithOneTime();
    void message_inPieces_isJoinedAcrossReceiveEvents();
    void slots1And11_foundIndependently();
    void twoFramesOfOneSlot_firstIsUsed();
    void slotWithoutFrame_keepsRows_laterSlotsStored();
    void emptyFrame_isSkipped();
    void payloadSplitByCarriageReturn_isJoined();
    void unknownModuleKind_isSkipped();
    void wrongLength_skipsTheSlotSilently();
    void notANumber_stopsTheMessageWhereItStands();
    void moreRowsThanFields_storesFieldsThenStops();
    void fewerRowsThanFields_dropsTheRest();
    void fieldsReadWithPoint_whateverTheLocale();
    void detailLines_exactTexts();
    void parseResults_andViews();
    void listenAll_showsOnlyAndSendsNothing();
    void missingBrace_droppedAfterIdleBound_nextMessageStandsAlone();
    void missingBrace_overSizeBound_dropped();
    void reopenedPort_forgetsAHalfMessage();
    void closedOnPurpose_halfMessageForgottenSilently();
    void nestedWork_isNoPartOfTheMessageTransaction();
    void setpointRequest_sendsSlot11Refs_data();
    void setpointRequest_sendsSlot11Refs();
    void setpointRequest_twoDollars_sendOnce();
    void setpointExchange_shownWhenAsked();
    void setpointRequest_localConnectionClosed_onlyNoted();
    void echoAsSlot11Frame_storedWhenItFits();
    void simulatedRack_endToEnd();
};

void RackTest::controls_onTheirTabsAndCleared()
{
    // Nothing is sent here, so the plain form is enough and no pty is opened.
    FormFixture f;
    TForm1& form = f.make();
    const QList<QPair<QCheckBox*, QString>> boxes = {{form.cbCorzinaLisenerAll, "Слушать все"},
                                                     {form.cbErrorCorzina, "Расшифровка корзины"},
                                                     {form.CheckBox3, "результаты парса"},
                                                     {form.CheckBox11, "Читать уставки"}};
    for (const auto& [box, caption] : boxes) {
        QVERIFY(box);
        QCOMPARE(box->text(), caption);
        QVERIFY(!box->isChecked());
    }
    // The casts give the list one element type. The box for detail lines is left out, so this loop
    // says nothing about which tab holds it.
    for (QWidget* w : {static_cast<QWidget*>(form.cbCorzinaLisenerAll), static_cast<QWidget*>(form.CheckBox3),
                       static_cast<QWidget*>(form.CheckBox11), static_cast<QWidget*>(form.Memo2),
                       static_cast<QWidget*>(form.Memo3), static_cast<QWidget*>(form.Memo4)})
        QVERIFY2(form.tsCorzina->isAncestorOf(w), qPrintable(w->objectName()));
    // Finding the memo by object name as well as by member proves that the name is set.
    QCOMPARE(form.findChild<QPlainTextEdit*>(QStringLiteral("Memo4")), form.Memo4);
}

void RackTest::twoChannelSlot_storesValuesWithOneTime()
{
    RackRig r({kind("AI2", 2, 6), slot(1, "AI2"), rows(1, 2)});
    QVERIFY(r.form->SSCorzina->Active());
    // A second of slack on both sides lets the check pass when the stored time has no fraction of
    // a second.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // The smallest complete message: opener "<1<", 2 × 6 characters of payload, closer ">1>", and
    // the "}" that ends the message and starts the decoding.
    r.say("<1<+01.00+02.00>1>}");
    QCOMPARE(r.value(1, 1).toDouble(), 1.0);
    QCOMPARE(r.value(1, 2).toDouble(), 2.0);
    const QDateTime t = r.time(1, 1).toDateTime();
    QCOMPARE(r.time(1, 2).toDateTime(), t);
    QVERIFY(t >= before && t <= QDateTime::currentDateTime().addSecs(1));
    QCOMPARE(r.form->Memo3->toPlainText(), QStringLiteral("<1<+01.00+02.00>1>}"));
    QCOMPARE(r.form->Memo2->toPlainText(), QString()); // empty once decoding ends
}

void RackTest::message_inPieces_isJoinedAcrossReceiveEvents()
{
    RackRig r({kind("AI2", 2, 6), slot(1, "AI2"), rows(1, 2)});
    // 21 bytes in five chunks, so no single chunk holds the whole frame. The line break before the
    // brace must not disturb decoding.
    r.say("<1<+03.50+04.25>1>\r\n}", 5);
    QCOMPARE(r.value(1, 1).toDouble(), 3.5);
    QCOMPARE(r.value(1, 2).toDouble(), 4.25);
}

void RackTest::slots1And11_foundIndependently()
{
    RackRig r({kind("AI1", 1, 6), slot(1, "AI1"), slot(11, "AI1"), rows(1, 1), rows(11, 1)});
    // Slot 11 comes first on purpose. "<1<" does not occur inside "<11<", since the character
    // before the last "1" is another "1" and not "<"; a looser search for slot 1 would take the
    // 11.00 here.
    r.say("<11<+11.00>11><1<+01.00>1>}");
    QCOMPARE(r.value(1, 1).toDouble(), 1.0);
    QCOMPARE(r.value(11, 1).toDouble(), 11.0);
    // Slot 1's frame alone does not feed slot 11, and the other way round.
    r.say("<1<+02.00>1>}");
    QCOMPARE(r.value(1, 1).toDouble(), 2.0);
    QCOMPARE(r.value(11, 1).toDouble(), 11.0);
}

void RackTest::twoFramesOfOneSlot_firstIsUsed()
{
    RackRig r({kind("AI1", 1, 6), slot(2, "AI1"), rows(2, 1)});
    // Both frames are well formed and differ just in value, so a result of 9 would mean the later
    // one had overwritten or replaced the first.
    r.say("<2<+05.00>2>\r\n<2<+09.00>2>}");
    QCOMPARE(r.value(2, 1).toDouble(), 5.0);
}

void RackTest::slotWithoutFrame_keepsRows_laterSlotsStored()
{
    RackRig r({kind("AI1", 1, 6), slot(1, "AI1"), slot(2, "AI1"), slot(3, "AI1"), rows(1, 1), rows(2, 1), rows(3, 1)});
    // Slot 2 is in the rack table but not in the message. Its row must keep both the value 7 and
    // the old time, because a refreshed time would make a stale value look current.
    r.say("<1<+01.00>1><3<+03.00>3>}");
    QCOMPARE(r.value(1, 1).toDouble(), 1.0);
    QCOMPARE(r.value(2, 1).toDouble(), 7.0);
    QCOMPARE(r.time(2, 1).toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0)));
    QCOMPARE(r.value(3, 1).toDouble(), 3.0);
}

void RackTest::emptyFrame_isSkipped()
{
    RackRig r({kind("AI1", 1, 6), slot(3, "AI1"), slot(4, "AI1"), rows(3, 1), rows(4, 1)});
    // With this box on, a found frame announces its search in the log. Its absence for slot 3 at
    // the end therefore shows that the empty frame was passed over before that step.
    r.form->cbErrorCorzina->setChecked(true);
    r.say("<3<>3><4<+04.00>4>}");
    QCOMPARE(r.value(3, 1).toDouble(), 7.0);
    QCOMPARE(r.value(4, 1).toDouble(), 4.0);
    QVERIFY(!logHas(*r.form, QStringLiteral("Poisk(<3<, >3> . . .\r")));
}

void RackTest::payloadSplitByCarriageReturn_isJoined()
{
    RackRig r({kind("AI2s", 2, 4), slot(2, "AI2s"), rows(2, 2)});
    // The payload is 9 characters with the carriage return and 8 without it. Only the joined form
    // matches 2 × 4, so the character has to go before the length is checked.
    r.say("<2<+1.0\r+2.0>2>}");
    QCOMPARE(r.value(2, 1).toDouble(), 1.0);
    QCOMPARE(r.value(2, 2).toDouble(), 2.0);
}

void RackTest::unknownModuleKind_isSkipped()
{
    // AI1 is the one kind with a device_type row. Slots 1 and 2 have frames and channel rows but
    // no field layout to cut them by, and slot 3 proves that the message goes on after them.
    RackRig r({kind("AI1", 1, 6), slot(1, "NOPE"), slot(2, ""), slot(3, "AI1"), rows(1, 1), rows(2, 1), rows(3, 1)});
    r.say("<1<+01.00>1><2<+02.00>2><3<+03.00>3>}");
    QCOMPARE(r.value(1, 1).toDouble(), 7.0);
    QCOMPARE(r.value(2, 1).toDouble(), 7.0);
    QCOMPARE(r.value(3, 1).toDouble(), 3.0);
}

void RackTest::wrongLength_skipsTheSlotSilently()
{
    RackRig r({kind("AI2", 2, 6), slot(1, "AI2"), slot(2, "AI2"), rows(1, 2), rows(2, 2)});
    r.form->cbErrorCorzina->setChecked(true);
    // Slot 1 carries 11 characters where 2 × 6 = 12 are due. The length is judged for the frame as
    // a whole, so even its well-formed first field stays out of the table.
    r.say("<1<+01.00+02.0>1><2<+03.00+04.00>2>}");
    QCOMPARE(r.value(1, 1).toDouble(), 7.0);
    QCOMPARE(r.value(1, 2).toDouble(), 7.0);
    QCOMPARE(r.value(2, 1).toDouble(), 3.0);
    QCOMPARE(r.value(2, 2).toDouble(), 4.0);
    // The slot was found and announced, but storing it said nothing.
    const QStringList lines = r.form->logLines();
    const int announced = lines.indexOf(QStringLiteral("[INF]: Нашел строки +01.00+02.0 приступаю к добавлению. Слот = 1 Длинна = 6 Количество = 2"));
    QVERIFY(announced >= 0);
    // The very next log line belongs to slot 2's search, which shows that nothing was logged
    // between announcing slot 1 and leaving it.
    QVERIFY(lines.at(announced + 1).startsWith(QStringLiteral("[INF]: Poisk(<2<")));
}

void RackTest::notANumber_stopsTheMessageWhereItStands()
{
    RackRig r({kind("AI3", 3, 6), slot(1, "AI3"), slot(2, "AI3"), rows(1, 3), rows(2, 3)});
    // The length is right, 3 × 6 = 18, so this frame passes the length check and fails at its
    // second field. Unlike a wrong length, which costs one slot, a bad number ends the whole
    // message, and slot 2 is left alone though its frame is good.
    r.say("<1<+01.00+0x.00+03.00>1><2<+04.00+05.00+06.00>2>}");
    QCOMPARE(r.value(1, 1).toDouble(), 1.0); // already stored: kept
    QCOMPARE(r.value(1, 2).toDouble(), 7.0);
    QCOMPARE(r.value(1, 3).toDouble(), 7.0);
    QCOMPARE(r.value(2, 1).toDouble(), 7.0); // the rest of the message is not stored
    QCOMPARE(r.form->Memo2->toPlainText(), QString()); // decoding has ended
    // The next message is decoded from its start.
    r.say("<1<+11.00+12.00+13.00>1><2<+14.00+15.00+16.00>2>}");
    QCOMPARE(r.value(1, 2).toDouble(), 12.0);
    QCOMPARE(r.value(2, 3).toDouble(), 16.0);
}

void RackTest::moreRowsThanFields_storesFieldsThenStops()
{
    // Slot 1 has three channel rows but its kind gives two fields. The frame length fits the kind,
    // so both fields are stored, and the message stops when row 3 has no field left.
    RackRig r({kind("AI2", 2, 6), slot(1, "AI2"), slot(2, "AI2"), rows(1, 3), rows(2, 2)});
    r.say("<1<+01.00+02.00>1><2<+03.00+04.00>2>}");
    QCOMPARE(r.value(1, 1).toDouble(), 1.0);
    QCOMPARE(r.value(1, 2).toDouble(), 2.0);
    QCOMPARE(r.value(1, 3).toDouble(), 7.0);
    QCOMPARE(r.value(2, 1).toDouble(), 7.0);
    QCOMPARE(r.form->Memo2->toPlainText(), QString());
    // Said once, naming the slot, however many messages stop there.
    r.say("<1<+01.00+02.00>1><2<+03.00+04.00>2>}");
    const QString starts =
        QStringLiteral("[ERR]: Корзина, слот 1: строк каналов в main 3, а полей в сообщении 2 — разбор сообщений останавливается на этом слоте");
    // The second message stopped at the same place without adding a line: the notice marks the
    // change of state and not each message.
    QCOMPARE(r.form->logLines().filter(QStringLiteral("слот 1")).size(), 1);
    // The first 7 characters, "[ERR]: ", are cut off before the text is looked up.
    QVERIFY(logHas(*r.form, starts.mid(7)));
    // and once when the slot fits again
    r.f.db.exec(QStringLiteral("DELETE FROM main WHERE slot=1 AND number=3"));
    r.say("<1<+05.00+06.00>1><2<+03.00+04.00>2>}");
    // Sent twice so that the return to normal is also shown to be logged once: one error line plus
    // one information line makes two for this slot.
    r.say("<1<+05.00+06.00>1><2<+03.00+04.00>2>}");
    QCOMPARE(r.value(2, 2).toDouble(), 4.0);
    QCOMPARE(r.form->logLines().filter(QStringLiteral("слот 1")).size(), 2);
    QCOMPARE(r.form->logLines().last(), QStringLiteral("[INF]: Корзина, слот 1: строк каналов не больше полей, разбор сообщений идёт дальше"));
}

void RackTest::fewerRowsThanFields_dropsTheRest()
{
    // The number of rows found, here 2, limits how many fields are used. Field 1 goes to number 1,
    // field 2 is addressed to number 2, which has no row, and field 3 is dropped. The message then
    // goes on to slot 2, unlike the case with too many rows.
    RackRig r({kind("AI3", 3, 6), slot(1, "AI3"), slot(2, "AI3"), rows(1, 1), rows(2, 3),
               QStringLiteral("INSERT INTO main (slot, number, value) VALUES (1, 5, 7)")});
    r.say("<1<+01.00+02.00+03.00>1><2<+04.00+05.00+06.00>2>}");
    QCOMPARE(r.value(1, 1).toDouble(), 1.0);
    // Two rows: numbers 1 and 5. Only numbers 1 … R are addressed, so row 5 keeps its value.
    QCOMPARE(r.value(1, 5).toDouble(), 7.0);
    QCOMPARE(r.value(2, 3).toDouble(), 6.0);
}

void RackTest::fieldsReadWithPoint_whateverTheLocale()
{
    RackRig r({kind("AI2", 2, 6), slot(1, "AI2"), rows(1, 2)});
    // A default-constructed QLocale copies the current default. It is put back before the
    // comparisons, because a failing QCOMPARE leaves the function at once and would let the German
    // decimal comma leak into later tests.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Fields are cut by width and not by sign: characters 1 to 6 are "+12.75" and 7 to 12 are
    // "-00.50".
    r.say("<1<+12.75-00.50>1>}");
    QLocale::setDefault(before);
    QCOMPARE(r.value(1, 1).toDouble(), 12.75);
    QCOMPARE(r.value(1, 2).toDouble(), -0.5);
}

void RackTest::detailLines_exactTexts()
{
    RackRig r({kind("AI2", 2, 6), slot(1, "AI2"), rows(1, 2)});
    r.form->cbErrorCorzina->setChecked(true);
    // The whole log is compared below, so lines written while the rig was set up have to be out of
    // the way first.
    r.form->btnClearErrorsClick();
    r.say("<1<+01.00+02.00>1>}");
    // Both rows got one common time, so the time of channel 1 serves for both expected "to DB"
    // lines.
    const QString when = r.time(1, 1).toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    const QStringList expected = {
        QStringLiteral("[INF]: Poisk(<1<, >1> . . .\r+01.00+02.00"),
        QStringLiteral("[INF]: Нашел строки +01.00+02.00 приступаю к добавлению. Слот = 1 Длинна = 6 Количество = 2"),
        QStringLiteral("[INF]: count selected: 2"),
        QStringLiteral("[INF]: to DB: Date:") + when + QStringLiteral(" Value:+01.00"),
        QStringLiteral("[INF]: to DB: Date:") + when + QStringLiteral(" Value:+02.00"),
        QStringLiteral("[INF]: all adding done!"),
    };
    QStringList got = r.form->logLines();
    got.removeIf([](const QString& l) { return l.contains(QStringLiteral("Порт корзины")); });
    // The log view may show the carriage return of the first line as a line break.
    QString joined = got.join(QLatin1Char('\n'));
    QCOMPARE(joined.replace(QStringLiteral("\n+01.00+02.00\n"), QStringLiteral("\r+01.00+02.00\n")), expected.join(QLatin1Char('\n')));
}

void RackTest::parseResults_andViews()
{
    RackRig r({kind("AI1", 1, 6), slot(1, "AI1"), slot(12, "AI1"), rows(1, 1), rows(12, 1)});
    r.form->CheckBox3->setChecked(true);
    // Slot 5 is not in the rack table, so its frame must not show up among the parse results
    // although it is closed properly.
    r.say("<1<+01.00>1><12<+12.00>12><5<junk>5>}");
    QCOMPARE(r.form->Memo4->toPlainText(), QStringLiteral("<1<+01.00>1>\n<12<+12.00>12>"));
    r.say("<1<+02.00>1>}");
    QCOMPARE(r.form->Memo3->toPlainText(), QStringLiteral("<1<+02.00>1>}")); // the last message only
    QCOMPARE(r.form->Memo2->toPlainText(), QString());
}

void RackTest::listenAll_showsOnlyAndSendsNothing()
{
    // Slot 11 has a row, so a setpoint request would have something to answer with if it were not
    // held back.
    RackRig r({kind("AI1", 1, 6), slot(1, "AI1"), rows(1, 1), rows(11, 1)});
    r.form->cbCorzinaLisenerAll->setChecked(true);
    r.say("<1<+01.00>1>$}");
    r.say("<1<+02.00>1>}");
    QCOMPARE(r.value(1, 1).toDouble(), 7.0);
    QCOMPARE(r.host->received(), QByteArray());
    // While listening, the view collects messages; in normal decoding it holds just the last one.
    QCOMPARE(r.form->Memo3->toPlainText(), QStringLiteral("<1<+01.00>1>$}\n<1<+02.00>1>}"));
}

void RackTest::missingBrace_droppedAfterIdleBound_nextMessageStandsAlone()
{
    RackRig r({kind("AI2", 2, 6), slot(1, "AI2"), rows(1, 2)});
    // Replaces the assembler of the open port with one that has a short idle limit, so the drop
    // comes quickly. The size limit is far above the 18 bytes sent, which leaves idleness as the
    // one possible cause.
    r.form->rackAssembler = std::make_shared<rack::Assembler>(64 * 1024, 300);
    r.say("<1<+01.00+02.00>1>");
    QCOMPARE(r.value(1, 1).toDouble(), 7.0);
    QTRY_VERIFY(logHas(*r.form, QStringLiteral("[ERR]: Сообщение корзины без \"}\" отброшено: 18 байт")));
    r.say(">1>}"); // had the old bytes stayed, this would complete the frame above
    QCOMPARE(r.value(1, 1).toDouble(), 7.0);
    r.say("<1<+05.00+06.00>1>}");
    QCOMPARE(r.value(1, 1).toDouble(), 5.0);
    QCOMPARE(r.value(1, 2).toDouble(), 6.0);
}

void RackTest::reopenedPort_forgetsAHalfMessage()
{
    RackRig r({kind("AI2", 2, 6), slot(1, "AI2"), rows(1, 2)});
    r.say("<1<+01.00+02.00>1>");
    // The port is activated again without being closed first, so the half message has to be
    // forgotten by the activation itself. Had it stayed, the lone "}" would complete it and store
    // 1 and 2.
    r.form->btnActiveCorzinaClick();
    r.say("}");
    QCOMPARE(r.value(1, 1).toDouble(), 7.0);
    QCOMPARE(r.form->rackAssembler->pending(), 0);
}

void RackTest::closedOnPurpose_halfMessageForgottenSilently()
{
    RackRig r({kind("AI2", 2, 6), slot(1, "AI2"), rows(1, 2)});
    r.say("<1<+01.00+02.00>1>");
    // Proves that the timer was running, so that finding it stopped after the close means
    // something.
    QVERIFY(r.form->rackIdleTimer->isActive());
    r.form->btnDisActiveCorzinaClick();
    // nothing left that could be reported as a broken message later
    QCOMPARE(r.form->rackAssembler->pending(), 0);
    QVERIFY(!r.form->rackIdleTimer->isActive());
}

// Other work runs inside a message (window events between its steps); what it writes on the panel's
// connection is committed at once and finds no row of the rack's locked, whatever the message does.
void RackTest::nestedWork_isNoPartOfTheMessageTransaction()
{
    // Row 4242 sits in slot 0, outside the rack, and stands for unrelated data written by other
    // work on the panel.
    RackRig r({kind("AI1", 1, 6), slot(1, "AI1"), slot(2, "AI1"), rows(1, 1), rows(2, 1),
               QStringLiteral("INSERT INTO main (slot, number, id, value) VALUES (0, 1, 4242, 0)")});
    r.form->CheckBox3->setChecked(true);
    // A second connection to the same database. It sees what is committed and can run into row
    // locks, neither of which the panel's own connection could reveal.
    QSqlDatabase other = QSqlDatabase::cloneDatabase(QStringLiteral("test_") + r.f.db.name(), QStringLiteral("other"));
    QVERIFY(other.open());
    bool ran = false;
    bool insideMessage = false;
    QString seenByOthers;
    bool updatedOthersRow = false;
    // Slot 2's frame is shown after slot 1 is decoded and before slot 2 is: the middle of the message.
    QObject::connect(r.form->Memo4, &QPlainTextEdit::textChanged, r.form, [&] {
        if (ran || !r.form->Memo4->toPlainText().contains(QStringLiteral("<2<")))
            return;
        // Set before the nested work, so a further change of the memo cannot start it again.
        ran = true;
        // Memo2 is emptied when decoding ends, so text in it shows that the message is still being
        // worked on.
        insideMessage = !r.form->Memo2->toPlainText().isEmpty();
        r.form->add_to_main(4242, 42);
        QSqlQuery q(other);
        // The panel waits on this same thread, so it could not release a lock while the query
        // blocks. A limit of one second turns such a lock into a failed query instead of a long
        // hang.
        q.exec(QStringLiteral("SET SESSION innodb_lock_wait_timeout = 1"));
        if (q.exec(QStringLiteral("SELECT value FROM main WHERE id = 4242")) && q.next())
            seenByOthers = q.value(0).toString();
        // This row was stored a moment ago by slot 1. The update succeeds only if no open
        // transaction still holds it.
        updatedOthersRow = q.exec(QStringLiteral("UPDATE main SET name = 'x' WHERE slot = 1 AND number = 1"));
    });
    r.say("<1<+01.00>1><2<+02.00>2>}");
    QVERIFY(ran);
    QVERIFY(insideMessage);
    QCOMPARE(seenByOthers, QStringLiteral("42"));
    QVERIFY(updatedOthersRow);
    QCOMPARE(r.value(1, 1).toDouble(), 1.0);
    QCOMPARE(r.value(2, 1).toDouble(), 2.0);
    other.close();
    // The handle must let go of the connection before removeDatabase, or Qt warns that the
    // connection is still in use.
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
}

void RackTest::missingBrace_overSizeBound_dropped()
{
    RackRig r({kind("AI2", 2, 6), slot(1, "AI2"), rows(1, 2)});
    // The idle limit is set far beyond the length of the test, so the size limit alone can drop
    // the data: 18 + 200 = 218 bytes against 100.
    r.form->rackAssembler = std::make_shared<rack::Assembler>(100, 60000);
    r.say("<1<+01.00+02.00>1>" + QByteArray(200, '.'));
    QVERIFY(logHas(*r.form, QStringLiteral("[ERR]: Сообщение корзины без \"}\" длиннее 100 байт отброшено")));
    r.say("<1<+05.00+06.00>1>}");
    QCOMPARE(r.value(1, 1).toDouble(), 5.0);
}

void RackTest::setpointRequest_sendsSlot11Refs_data()
{
    QTest::addColumn<QString>("refs");
    QTest::addColumn<QByteArray>("line");
    // Row 3 is inserted before row 2, so the expected line also proves that references are ordered
    // by channel number and not by insertion.
    QTest::newRow("5,0,12") << "(11,1,5),(11,3,12),(11,2,0)" << QByteArray("5,0,12\r");
    // A NULL reference leaves an empty field between its commas, so the values after it keep their
    // positions.
    QTest::newRow("5,,12") << "(11,1,5),(11,2,NULL),(11,3,12)" << QByteArray("5,,12\r");
    QTest::newRow("no rows") << "" << QByteArray("\r");
}

void RackTest::setpointRequest_sendsSlot11Refs()
{
    QFETCH(QString, refs);
    QFETCH(QByteArray, line);
    QStringList setup{kind("AI1", 1, 6), slot(1, "AI1"), rows(1, 1)};
    // Without references there is no statement to add, as an INSERT needs at least one tuple.
    if (!refs.isEmpty())
        setup << QStringLiteral("INSERT INTO main (slot, number, ref) VALUES ") + refs;
    RackRig r(setup);
    r.say("<1<+01.00>1>$}");
    // Polled, because the answer still has to cross the pty after the panel has handled the
    // message.
    QTRY_COMPARE(r.host->received(), line);
    QCOMPARE(r.value(1, 1).toDouble(), 1.0); // decoded after answering
    // The device holds the line without its carriage return, hence the last byte is cut from the
    // expected one.
    QCOMPARE(r.rack->lastSetpoints(), line.chopped(1));
}

void RackTest::setpointRequest_twoDollars_sendOnce()
{
    RackRig r({QStringLiteral("INSERT INTO main (slot, number, ref) VALUES (11,1,5),(11,2,6)")});
    // Both "$" stand in one message closed by a single brace, so they count as one request.
    r.say("$<1<+01.00>1>$}");
    QTRY_COMPARE(r.host->received(), QByteArray("5,6\r"));
}

void RackTest::setpointExchange_shownWhenAsked()
{
    RackRig r({QStringLiteral("INSERT INTO main (slot, number, ref) VALUES (11,1,5),(11,2,0),(11,3,12)")});
    r.form->CheckBox11->setChecked(true);
    r.say("$}");
    r.say("ustavka = <11<+5,0,12>11>}");
    // The send line ends with its own carriage return, which the view shows as an empty line.
    QStringList lines = r.form->Memo4->toPlainText().split(QLatin1Char('\n'));
    // The request, the sent line, the empty line caused by its carriage return, and the echo.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.takeAt(2), QString());
    const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    for (const QString& l : lines)
        QVERIFY2(stamp.match(l).hasMatch(), qPrintable(l));
    // The time stamp "[hh:mm:ss] " takes 11 characters, so mid(11) leaves the text alone.
    QCOMPARE(lines[0].mid(11), QStringLiteral("Запрос уставок"));
    // 7 counts the carriage return as well: "5,0,12" has 6 characters.
    QCOMPARE(lines[1].mid(11), QStringLiteral("RX: 7 text: 5,0,12"));
    QCOMPARE(lines[2].mid(11), QStringLiteral("ustavka = +5,0,12"));

    // Without the box nothing is shown, yet the answer still goes out.
    r.form->CheckBox11->setChecked(false);
    r.form->Memo4->clear();
    r.host->clearReceived();
    // A request and an echo share one message here, so both kinds of output would appear if the
    // box were ignored.
    r.say("$ustavka = <11<+5,0,12>11>}");
    QCOMPARE(r.form->Memo4->toPlainText(), QString());
    QTRY_COMPARE(r.host->received(), QByteArray("5,0,12\r"));
}

void RackTest::setpointRequest_localConnectionClosed_onlyNoted()
{
    RackRig r({QStringLiteral("INSERT INTO main (slot, number, ref) VALUES (11,1,5)")});
    r.form->CheckBox11->setChecked(true);
    // The references are read over this connection. With it closed there is nothing to send, and
    // the view must hold the request line alone.
    r.form->ZConNiz->disconnect();
    r.say("$}");
    QCOMPARE(r.host->received(), QByteArray());
    QVERIFY(r.form->Memo4->toPlainText().endsWith(QStringLiteral("] Запрос уставок")));
    QCOMPARE(r.form->Memo4->blockCount(), 1);
}

void RackTest::echoAsSlot11Frame_storedWhenItFits()
{
    // With slot 11 in the rack table, the echo is the first "<11<" … ">11>" and is taken as its frame.
    RackRig r({kind("S1", 1, 3), slot(11, "S1"), rows(11, 1)});
    // "+42" fills the one field of 3 characters. The second frame for slot 11 would fit too but is
    // ignored, since the first one counts.
    r.say("ustavka = <11<+42>11><11<+99>11>}");
    QCOMPARE(r.value(11, 1).toDouble(), 42.0);
    // "+5,0" has 4 characters against the 3 expected, so the usual length check keeps it out.
    r.say("ustavka = <11<+5,0>11>}"); // does not fit: skipped
    QCOMPARE(r.value(11, 1).toDouble(), 42.0);
}

void RackTest::simulatedRack_endToEnd()
{
    RackRig r({kind("AI8", 8, 6), kind("AI4", 4, 5), slot(1, "AI8"), slot(2, "AI4"), rows(1, 8), rows(2, 4),
               QStringLiteral("INSERT INTO main (slot, number, ref) VALUES (11,1,40),(11,2,55)")});
    // A reference to the live options, so the changes apply to the rack already on the line. The
    // layout has to agree with the device_type rows: 8 fields of 6 characters and 4 of 5.
    RackDevice::Options& o = r.rack->options();
    o.layout = {{1, 8, 6}, {2, 4, 5}};
    o.chunks = 3;
    r.form->CheckBox11->setChecked(true);
    r.rack->askNext();
    r.rack->sendMessage(); // message 0 asks for setpoints
    QTRY_COMPARE(r.rack->lastSetpoints(), QByteArray("40,55"));
    r.rack->sendMessage(); // message 1 carries the echo
    QTRY_VERIFY(r.form->Memo4->toPlainText().endsWith(QStringLiteral("ustavka = +40,55")));
    // The simulator counts slots and channels from 0, so (1, 3) is slot 2, channel 4. Formatting
    // to the field width and reading back gives the expected value the same rounding as the
    // transmitted one. This is the last channel of the last slot, so once it is stored, slot 1 can
    // be compared without waiting.
    QTRY_COMPARE(r.value(2, 4).toDouble(),
                 RackDevice::formatValue(r.rack->valueAt(1, 3, 1), 5).toDouble());
    for (int k = 0; k < 8; ++k)
        QCOMPARE(r.value(1, k + 1).toDouble(), RackDevice::formatValue(r.rack->valueAt(0, k, 1), 6).toDouble());
}

// The moc include below is needed because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_MAIN(RackTest)
#include "tst_rack.moc"
