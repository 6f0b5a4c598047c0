// Integer and time-of-day conversion of typed text, and the long time text shown for
// clock readings in the operator's time locale.

#include "platform/Convert.h"
#include "platform/Errors.h"
#include "platform/TimeText.h"
#include "TimeLocale.h"

#include <QTest>

#include <cstdlib>

namespace {

// Checks StrToInt and StrToTime against tables of accepted and refused texts, then the way back
// from a QTime to a day fraction or a clock text. Both conversions refuse a text by throwing
// EConvertError, which convertError turns into a string, so the tests compare whole messages.
// Times are written as milliseconds since midnight through ms() and divided by the 86,400,000 of a
// day. The environment is shared state: initTestCase sets LC_ALL to C, and tests about other
// locales hold a ScopedTimeLocale while they run.
constexpr int MsPerSecond = 1000;
constexpr int MsPerMinute = 60 * MsPerSecond;
// 3,600,000; a whole day of 24 hours is 86,400,000, which still fits an int.
constexpr int MsPerHour = 60 * MsPerMinute;

// The defaults let a row name just the parts it needs: ms(17, 5) is 61,200,000 + 300,000 =
// 61,500,000. Nothing is range-checked, so the caller must pass a real time of day.
int ms(int h, int m = 0, int s = 0, int milli = 0)
{
    return h * MsPerHour + m * MsPerMinute + s * MsPerSecond + milli;
}

// The message of the EConvertError that convert throws, or "no error".
template <typename Convert>
QString convertError(Convert convert)
{
    // Other exception types are not caught here and so fail the test instead of passing as a
    // refusal.
    try {
        convert();
    } catch (const EConvertError &e) {
        // The message quotes the typed text, which may hold non-ASCII characters, so its bytes are
        // read as UTF-8.
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}

} // namespace

// Qt Test runs initTestCase before the test slots, and calls a _data slot to fill the table for
// the slot of the same name without the suffix.
class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void strToIntAccepts_data();
    void strToIntAccepts();
    void strToIntRefuses_data();
    void strToIntRefuses();
    void strToIntMessageKeepsUtf8();

    void strToTimeAccepts_data();
    void strToTimeAccepts();
    void strToTimeRefuses_data();
    void strToTimeRefuses();

    void timeOfDay_data();
    void timeOfDay();

    void longTimeText_data();
    void longTimeText();
    void timeLocaleFromTheEnvironment_data();
    void timeLocaleFromTheEnvironment();
    void clockTextConvertsBack_data();
    void clockTextConvertsBack();
    void isLongTimeText_data();
    void isLongTimeText();
};

// The last argument of setenv replaces an LC_ALL that is already set. Without that, a machine
// running in en_US would write 8:05:09 AM where longTimeText expects 08:05:09.
void TestConvert::initTestCase()
{
    // AM/PM markers and the long time format follow the time locale; "C" unless a
    // test names another.
    QVERIFY(setenv("LC_ALL", "C", 1) == 0);
}

// Decimal text may have whitespace before it and one sign, and must fit 32 bits. Hexadecimal text
// takes a prefix instead of a sign and is read as a 32-bit pattern.
void TestConvert::strToIntAccepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("minus zero") << "-0" << 0;
    QTest::newRow("plain") << "300" << 300;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("plus") << "+42" << 42;
    QTest::newRow("minus") << "-42" << -42;
    QTest::newRow("leading spaces") << "   42" << 42;
    QTest::newRow("leading tab and newline") << "\t\n-7" << -7;
    QTest::newRow("int32 max") << "2147483647" << INT32_MAX;
    QTest::newRow("int32 min") << "-2147483648" << INT32_MIN;
    QTest::newRow("plus int32 max") << "+2147483647" << INT32_MAX;

    // Five prefixes mean hexadecimal: $, x, X, 0x and 0X, each with digits of either case; ff is
    // 15 * 16 + 15 = 255.
    QTest::newRow("$ lower") << "$ff" << 255;
    QTest::newRow("$ upper") << "$FF" << 255;
    QTest::newRow("x lower") << "xff" << 255;
    QTest::newRow("x upper") << "xFF" << 255;
    QTest::newRow("X lower") << "Xff" << 255;
    QTest::newRow("X upper") << "XFF" << 255;
    QTest::newRow("0x lower") << "0xff" << 255;
    QTest::newRow("0x upper") << "0xFF" << 255;
    QTest::newRow("0X lower") << "0Xff" << 255;
    QTest::newRow("0X upper") << "0XFF" << 255;
    QTest::newRow("hex mixed case") << "$aBcD" << 0xABCD;
    QTest::newRow("hex with blanks before") << "  0x378" << 0x378;
    QTest::newRow("hex zero") << "$0" << 0;
    // Twelve digits, yet accepted: the limit is on the value, not on the number of digits.
    QTest::newRow("hex leading zeros") << "0x000000000001" << 1;
    QTest::newRow("hex largest positive") << "$7FFFFFFF" << INT32_MAX;
    // From here on the top bit is set, so the value turns negative, while the same number in
    // decimal, 2147483648, is refused.
    QTest::newRow("hex 80000000") << "0x80000000" << INT32_MIN;
    // 0x8FFFFFFF is 2415919103; less 2^32 = 4294967296 that gives -1879048193.
    QTest::newRow("hex 8FFFFFFF") << "$8FFFFFFF" << -1879048193;
    QTest::newRow("hex 9abcdef0") << "x9abcdef0" << -1698898192;
    QTest::newRow("hex FFFFFFFE") << "XFFFFFFFE" << -2;
    QTest::newRow("hex ffffffff") << "$ffffffff" << -1;
}

void TestConvert::strToIntAccepts()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(StrToInt(text), expected);
}

// Each text comes back in the message exactly as typed, blanks included, so a row needs no
// expected column.
void TestConvert::strToIntRefuses_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("letters") << "abc";
    QTest::newRow("digits then letter") << "12a";
    // Blanks are accepted in front of a number but not behind it.
    QTest::newRow("trailing blank") << "300 ";
    QTest::newRow("blank inside") << "4 2";
    QTest::newRow("lone minus") << "-";
    QTest::newRow("lone plus") << "+";
    QTest::newRow("blank after sign") << "- 5";
    QTest::newRow("double minus") << "--5";
    QTest::newRow("plus minus") << "+-5";
    QTest::newRow("decimal point") << "1.5";
    // One step past either end of the 32-bit range; these must be refused, not wrapped round to
    // the other end.
    QTest::newRow("int32 max + 1") << "2147483648";
    QTest::newRow("int32 min - 1") << "-2147483649";
    // Too long even for a 64-bit intermediate value, so overflow has to be noticed while the
    // digits are read.
    QTest::newRow("far beyond 64 bits") << "99999999999999999999999";
    QTest::newRow("lone $") << "$";
    QTest::newRow("lone x") << "x";
    QTest::newRow("lone X") << "X";
    QTest::newRow("lone 0x") << "0x";
    QTest::newRow("lone 0X") << "0X";
    QTest::newRow("blank after prefix") << "$ 5";
    // A sign and a hexadecimal prefix do not combine in either order; a negative value is reached
    // through its bit pattern, such as $ffffffff for -1.
    QTest::newRow("minus before $") << "-$5";
    QTest::newRow("plus before 0x") << "+0x5";
    QTest::newRow("minus before x") << "-x5";
    QTest::newRow("sign after prefix") << "$-5";
    QTest::newRow("hex digit in decimal") << "1f";
    QTest::newRow("bad hex digit") << "0x5g";
    QTest::newRow("hex trailing blank") << "$ff ";
    // This is 2^32, the first value that needs 33 bits; cutting it to 32 would wrongly give 0.
    QTest::newRow("hex 33 bits") << "$100000000";
    QTest::newRow("hex 36 bits") << "0xFFFFFFFFF";
    QTest::newRow("double prefix") << "$0x5";
    // QChar counts these as digits, and the no-break space below as a space, so a parser built on
    // isDigit() or isSpace() would let them through. Just 0 to 9 and ordinary whitespace are
    // meant.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662");
    QTest::newRow("fullwidth digits") << QString::fromUtf8("\uFF11\uFF12");
    QTest::newRow("no-break space before") << QString::fromUtf8("\u00A042");
}

void TestConvert::strToIntRefuses()
{
    QFETCH(QString, text);
    // For the blanks-only row this gives '   ' is not a valid integer value, which shows that the
    // text is not trimmed before it is quoted.
    const QString expected = "'" + text + "' is not a valid integer value";
    QCOMPARE(convertError([&] { (void)StrToInt(text); }), expected);
}

// Compares the raw bytes of what() rather than a decoded QString, so a wrong encoding shows up
// directly.
void TestConvert::strToIntMessageKeepsUtf8()
{
    // A \x escape runs on for as long as hex digits follow; here the t and the quote end it, so
    // the literal needs no splitting.
    const std::string expected = "'\xC3\xA9t\xC3\xA9' is not a valid integer value";
    try {
        (void)StrToInt(QString::fromUtf8("\u00E9t\u00E9"));
        // Reached when nothing was thrown; QFAIL records the failure and returns.
        QFAIL("no error");
    } catch (const EConvertError &e) {
        QCOMPARE(std::string(e.what()), expected);
    }
}

// The second column is milliseconds since midnight; the test divides it to get the day fraction
// that StrToTime returns.
void TestConvert::strToTimeAccepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("msecs");

    QTest::newRow("h:m:s") << "17:00:00" << ms(17);
    QTest::newRow("hour only") << "17" << ms(17);
    QTest::newRow("single-digit minute") << "17:5" << ms(17, 5);
    QTest::newRow("blanks everywhere") << " 17 : 00 : 10 " << ms(17, 0, 10);
    QTest::newRow("tabs around") << "\t8:15\t" << ms(8, 15);
    QTest::newRow("single-digit hour") << "8:00:00" << ms(8);
    // Leading zeros do not matter in the hour, since its value is what is limited; the millisecond
    // part differs, see the refused rows.
    QTest::newRow("leading zeros") << "0017:05" << ms(17, 5);
    QTest::newRow("midnight") << "0:00" << 0;
    QTest::newRow("last second") << "23:59:59" << ms(23, 59, 59);
    QTest::newRow("999 ms") << "17:00:00.999" << ms(17, 0, 0, 999);
    // The digits after the dot are a count of milliseconds, not a decimal fraction: .5 and .05
    // both mean 5 ms, and half a second has to be written .500.
    QTest::newRow("one ms digit") << "17:00:00.5" << ms(17, 0, 0, 5);
    QTest::newRow("two ms digits") << "17:00:00.05" << ms(17, 0, 0, 5);
    QTest::newRow("three ms digits") << "17:00:00.500" << ms(17, 0, 0, 500);
    QTest::newRow("blanks around dot") << "17:00:00 . 25" << ms(17, 0, 0, 25);
    QTest::newRow("last ms of day") << "23:59:59.999" << ms(23, 59, 59, 999);

    // On the 12-hour clock 12 AM is hour 0 and 12 PM stays 12; the other PM hours gain 12, so 1 pm
    // is 13.
    QTest::newRow("12 AM") << "12:00 AM" << 0;
    QTest::newRow("12:30 am") << "12:30 am" << ms(0, 30);
    QTest::newRow("1 AM") << "1 AM" << ms(1);
    QTest::newRow("11:59:59 AM") << "11:59:59 AM" << ms(11, 59, 59);
    QTest::newRow("12 PM") << "12 PM" << ms(12);
    QTest::newRow("1 pm") << "1 pm" << ms(13);
    QTest::newRow("11 Pm") << "11 Pm" << ms(23);
    // The marker may stand before or after the time, in any case, with or without a blank between.
    QTest::newRow("PM before") << "PM 1:30" << ms(13, 30);
    QTest::newRow("am before") << "am 9:15" << ms(9, 15);
    QTest::newRow("marker without blank after") << "1:30PM" << ms(13, 30);
    QTest::newRow("marker without blank before") << " PM1:30 " << ms(13, 30);
    QTest::newRow("marker after ms") << "12:00:00.250 AM" << 250;
}

void TestConvert::strToTimeAccepts()
{
    QFETCH(QString, text);
    QFETCH(int, msecs);
    const double value = StrToTime(text);
    // 17:00 is 61,200,000 / 86,400,000, about 0.708. QCOMPARE allows doubles a relative error near
    // 1e-12, far finer than one millisecond of a day (about 1.2e-8), so an error of 1 ms would
    // still fail.
    QCOMPARE(value, msecs / 86400000.0);
    // A typed time and a clock reading must give the same number, or the two could not be compared
    // with each other.
    QCOMPARE(value, TimeOfDay(QTime::fromMSecsSinceStartOfDay(msecs)));
}

void TestConvert::strToTimeRefuses_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("lone colon") << ":";
    QTest::newRow("letters") << "abc";
    // The day ends at 23:59:59.999; 24:00 is not taken as another name for midnight.
    QTest::newRow("hour 24") << "24:00:00";
    QTest::newRow("huge hour") << "99999999999999:00";
    QTest::newRow("minute 60") << "17:60";
    QTest::newRow("second 60") << "17:00:60";
    QTest::newRow("four ms digits") << "17:00:00.1000";
    // Read as a number this would be 1 ms; it is refused because more than three digits are not
    // allowed, whatever their value.
    QTest::newRow("four ms digits leading zero") << "17:00:00.0001";
    QTest::newRow("dot without ms") << "17:00:00.";
    // Milliseconds may follow seconds but not minutes, so the 5 cannot be attached to 17:00.
    QTest::newRow("ms without seconds") << "17:00.5";
    QTest::newRow("empty minute") << "17::00";
    QTest::newRow("trailing colon") << "17:";
    QTest::newRow("no hour") << ":30";
    QTest::newRow("four parts") << "17:00:00:00";
    QTest::newRow("trailing garbage") << "17:00:00x";
    QTest::newRow("blank between digits") << "1 7";
    QTest::newRow("negative hour") << "-1:00";
    QTest::newRow("plus sign") << "+1:00";
    QTest::newRow("negative minute") << "17:-5";
    QTest::newRow("fullwidth digits") << QString::fromUtf8("\uFF11\uFF17");
    // With a marker the hour must lie between 1 and 12, so 13 PM is refused though 13:00 alone
    // would be valid.
    QTest::newRow("13 PM") << "13:00 PM";
    QTest::newRow("0 AM") << "0:00 AM";
    QTest::newRow("0 PM") << "0 PM";
    QTest::newRow("13 AM") << "13 AM";
    QTest::newRow("marker only") << "AM";
    // At most one marker is allowed, and it belongs at one end of the text, not between hour and
    // minutes.
    QTest::newRow("two markers") << "AM 5 PM";
    QTest::newRow("same marker twice") << "5 PM PM";
    QTest::newRow("marker inside") << "5 PM:30";
    QTest::newRow("half marker") << "5 P";
    QTest::newRow("marker with dots") << "5 p.m.";
}

void TestConvert::strToTimeRefuses()
{
    QFETCH(QString, text);
    const QString expected = "'" + text + "' is not a valid time";
    QCOMPARE(convertError([&] { (void)StrToTime(text); }), expected);
}

void TestConvert::timeOfDay_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<double>("expected");

    QTest::newRow("midnight") << QTime(0, 0) << 0.0;
    QTest::newRow("six") << QTime(6, 0) << 0.25;
    QTest::newRow("noon") << QTime(12, 0) << 0.5;
    // 17:00:10.123 is 61,200,000 + 10,123 = 61,210,123 ms, so the milliseconds must not be lost in
    // the fraction.
    QTest::newRow("with ms") << QTime(17, 0, 10, 123) << ms(17, 0, 10, 123) / 86400000.0;
    // The largest result stays just under 1.0, which would already be the next day.
    QTest::newRow("last ms") << QTime(23, 59, 59, 999) << 86399999 / 86400000.0;
}

void TestConvert::timeOfDay()
{
    QFETCH(QTime, time);
    QFETCH(double, expected);
    QCOMPARE(TimeOfDay(time), expected);
}

// These rows rely on the C locale from initTestCase: 24 hours, with two digits in each part.
void TestConvert::longTimeText_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");

    QTest::newRow("midnight") << QTime(0, 0, 0) << "00:00:00";
    QTest::newRow("padded") << QTime(8, 5, 9) << "08:05:09";
    QTest::newRow("afternoon") << QTime(17, 0, 0) << "17:00:00";
    QTest::newRow("last second") << QTime(23, 59, 59) << "23:59:59";
    // Milliseconds are cut off, not rounded, so 56.789 seconds shows as 56 and not 57.
    QTest::newRow("ms not shown") << QTime(12, 34, 56, 789) << "12:34:56";
}

void TestConvert::longTimeText()
{
    QFETCH(QTime, time);
    QFETCH(QString, expected);
    QCOMPARE(LongTimeText(time), expected);
}

// LC_ALL goes before LC_TIME, and LC_TIME before LANG. At 18:01:55 the C form and the en_US form
// differ, so the text tells which variable was used.
void TestConvert::timeLocaleFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcTime");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("expected"); // at 18:01:55

    const QByteArray unset; // a null value leaves the variable unset
    QTest::newRow("nothing set") << unset << unset << unset << "18:01:55";
    QTest::newRow("C") << QByteArray("C") << unset << unset << "18:01:55";
    QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << unset << unset << "18:01:55";
    QTest::newRow("POSIX") << QByteArray("POSIX") << unset << unset << "18:01:55";
    // A locale name that is not known falls back to the C form instead of failing.
    QTest::newRow("unknown") << QByteArray("xx_YY.UTF-8") << unset << unset << "18:01:55";
    QTest::newRow("LANG only") << unset << unset << QByteArray("en_US.UTF-8") << "6:01:55 PM";
    // de_DE would write 18:01:55, so the PM text proves that LC_TIME was used and not LANG.
    QTest::newRow("LC_TIME before LANG")
        << unset << QByteArray("en_US.UTF-8") << QByteArray("de_DE.UTF-8") << "6:01:55 PM";
    QTest::newRow("LC_ALL before LC_TIME")
        << QByteArray("C") << QByteArray("en_US.UTF-8") << unset << "18:01:55";
    // QByteArray("") is empty but not null, so the variable is set to an empty string, and the
    // lookup must move on to LC_TIME.
    QTest::newRow("empty LC_ALL counts as unset")
        << QByteArray("") << QByteArray("en_US.UTF-8") << unset << "6:01:55 PM";
    // The part after the @ has no effect on the time format.
    QTest::newRow("modifier") << QByteArray("en_US@euro") << unset << unset << "6:01:55 PM";
    // The marker is in Arabic while the digits stay Latin, which keeps the text within the 0 to 9
    // that StrToTime reads.
    QTest::newRow("Latin digits") << QByteArray("ar_EG.UTF-8") << unset << unset
                                  << QStringLiteral("6:01:55 م");
}

// The locale comes from the environment alone; none of these needs a generated
// C library locale.
void TestConvert::timeLocaleFromTheEnvironment()
{
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcTime);
    QFETCH(QByteArray, lang);
    QFETCH(QString, expected);

    // The test is isNull(), not isEmpty(), because constData() of a null array still points to an
    // empty string; without it, unset would turn into set but empty.
    const auto value = [](const QByteArray &v) { return v.isNull() ? nullptr : v.constData(); };
    // A named object, so that it lives past the call below; the byte arrays its pointers come from
    // live just as long.
    const ScopedTimeLocale locale(value(lcAll), value(lcTime), value(lang));
    QCOMPARE(LongTimeText(QTime(18, 1, 55)), expected);
}

void TestConvert::clockTextConvertsBack_data()
{
    QTest::addColumn<QByteArray>("locale");
    // Covers locales with and without AM/PM markers; each name also serves as the row name.
    for (const char *locale : {"C", "zh_CN.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8",
                               "zh_TW.UTF-8", "ko_KR.UTF-8"})
        QTest::newRow(locale) << QByteArray(locale);
}

// Over the whole day (a second every 61, so every hour and minute and every second
// count come up): the time conversion reads the clock's text back to its second,
// AM/PM markers included, and the text is one the clock writes.
void TestConvert::clockTextConvertsBack()
{
    QFETCH(QByteArray, locale);
    const ScopedTimeLocale named(locale.constData());
    // A step of 61 moves minute and second on together: 00:00:00, 00:01:01, 00:02:02, up to
    // 23:59:36. That is 1417 checks instead of 86,400.
    for (int second = 0; second < 24 * 60 * 60; second += 61) {
        const QTime time = QTime::fromMSecsSinceStartOfDay(second * MsPerSecond);
        const QString text = LongTimeText(time);
        QVERIFY2(IsLongTimeText(text), qPrintable(text));
        // -1 is no time of day, so a value that was not assigned cannot pass for a result.
        double value = -1;
        // Comparing the message instead of just noting a throw puts StrToTime's own words, with
        // the refused text, into the test output.
        QCOMPARE(convertError([&] { value = StrToTime(text); }), QStringLiteral("no error"));
        // An exact match is possible because the loop uses whole seconds and the long text drops
        // nothing but milliseconds.
        QCOMPARE(value, TimeOfDay(time));
    }
}

// The check is stricter than StrToTime: a text counts when the clock would write it character for
// character in that locale. 8:00:00 converts without error, yet in C it is false because the clock
// writes 08:00:00.
void TestConvert::isLongTimeText_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("C: as written") << QByteArray("C") << "08:00:00" << true;
    QTest::newRow("C: no leading zero") << QByteArray("C") << "8:00:00" << false;
    QTest::newRow("C: blank before") << QByteArray("C") << " 08:00:00" << false;
    QTest::newRow("C: blank after") << QByteArray("C") << "08:00:00 " << false;
    QTest::newRow("C: no seconds") << QByteArray("C") << "08:00" << false;
    QTest::newRow("C: milliseconds") << QByteArray("C") << "08:00:00.000" << false;
    QTest::newRow("C: hour 24") << QByteArray("C") << "24:00:00" << false;
    QTest::newRow("C: empty") << QByteArray("C") << "" << false;
    // A prompt in words instead of a time must simply give false, not an error.
    QTest::newRow("C: prompt") << QByteArray("C") << QStringLiteral("在此输入时间") << false;
    QTest::newRow("en_US: as written") << QByteArray("en_US.UTF-8") << "6:01:55 PM" << true;
    QTest::newRow("en_US: 24 hours") << QByteArray("en_US.UTF-8") << "18:01:55" << false;
    QTest::newRow("en_US: leading zero") << QByteArray("en_US.UTF-8") << "06:01:55 PM" << false;
    QTest::newRow("en_US: lower case") << QByteArray("en_US.UTF-8") << "6:01:55 pm" << false;
    // The clock puts an ordinary blank before PM, so U+202F in its place makes a different text,
    // though the two look nearly alike.
    QTest::newRow("en_US: narrow no-break space")
        << QByteArray("en_US.UTF-8") << QStringLiteral("6:01:55\u202FPM") << false;
    QTest::newRow("zh_TW: AM/PM marker") << QByteArray("zh_TW.UTF-8") << QStringLiteral("下午6:01:55") << true;
    // The clock uses the two markers for before and after noon, so the word for evening does not
    // match even though 18:01 is in the evening.
    QTest::newRow("zh_TW: flexible day period")
        << QByteArray("zh_TW.UTF-8") << QStringLiteral("晚上6:01:55") << false;
}

// Whether a typed text can ever equal the clock's text.
void TestConvert::isLongTimeText()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, text);
    QFETCH(bool, expected);
    const ScopedTimeLocale named(locale.constData());
    QCOMPARE(IsLongTimeText(text), expected);
}

// The guiless form creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestConvert)
#include "test_convert.moc"
