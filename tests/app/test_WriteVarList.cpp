// Matching a data file's tags against a controller's allocation list: what is taken, by class, what is
// missing and new, what stays in the allocation list, and the value texts that a verify compares.

#include "AppTest.h"
#include "DataRecordTest.h"
#include "WriteVarList.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <cmath>
#include <limits>

#include <QDir>

using namespace torvi;

namespace {

// An allocation list from a compact description: blank-separated items "name[*count][:classes]", where
// count makes an array of that many elements and classes holds P (permanent) and/or R (retentive).
std::unique_ptr<TTorviVarList> AlcVarsOf(const QString& Description, TTorviVarTyp Typ = vtInt) {
    // Each call builds a fresh list that the caller owns, so a test can build two lists from one
    // description and change one without touching the other.
    auto list = std::make_unique<TTorviVarList>();
    // Items get rising addresses from 0x100, two per element. For example, "e:P r:R o" puts e at
    // 0x100, r at 0x102 and o at 0x104, while "v*3" spans 0x100 to 0x105 and the next item starts
    // at 0x106.
    std::int32_t address = 0x100;
    for (const QString& item : Description.split(u' ', Qt::SkipEmptyParts)) {
        // The part before the first colon is the name and optional count, and everything after it
        // is the class letters. An item without a colon, such as "o", gets empty classes and so is
        // neither retentive nor permanent.
        const QString head = item.section(u':', 0, 0);
        const QString classes = item.section(u':', 1);
        const QString name = head.section(u'*', 0, 0);
        // A "*" followed by no valid number gives a count of 0, so that item adds no element and
        // does not advance the address.
        const int count = head.contains(u'*') ? head.section(u'*', 1).toInt() : 1;
        for (int index = 0; index < count; ++index) {
            // Every element of an array is added under the same name with the item's starting
            // address, and only its index differs, so "v*3" yields the full names v[0], v[1] and
            // v[2] that the tag keys match.
            list->Add(std::make_unique<TTorviVar>(name.toStdString(), address, 2, count, index, 0, vsGlobal,
                                                  Typ, vvUser, vaReadWrite, classes.contains(u'R'),
                                                  classes.contains(u'P'), std::string(), Variant{}));
        }
        // The address moves on only after all elements are added, so the next item starts just
        // past the whole array.
        address += 2 * count;
    }
    return list;
}

// Tags from blank-separated keys of NAD 1 ("name" or "name[index]"), each with the value "7"; a leading
// "!" sets the ignore flag.
std::unique_ptr<TTagVarList> TagsOf(const QString& Keys) {
    // An empty Keys string yields an empty list, which the "no tags" row relies on.
    auto tags = std::make_unique<TTagVarList>();
    for (QString key : Keys.split(u' ', Qt::SkipEmptyParts)) {
        const bool ignore = key.startsWith(u'!');
        if (ignore) {
            // Only the "!" is stripped. The rest of the key, including any "[index]", stays as
            // written.
            key.remove(0, 1);
        }
        // The text is "c1." plus the key plus "=7". For example, "!v[2]" becomes the tag
        // "c1.v[2]=7" with the ignore flag set.
        auto tag = std::make_unique<TTagVar>("c1." + key.toStdString() + "=7");
        tag->SetIgnore(ignore);
        tags->Add(std::move(tag));
    }
    return tags;
}

// Full names joined by blanks in list order. A null list gives "", the same as an empty one, so
// one expected column covers both cases.
QString FullNames(const TTorviVarList* List) {
    QStringList names;
    if (List != nullptr) {
        for (const TTorviVar* var : *List) {
            names << QString::fromStdString(var->FullName());
        }
    }
    return names.join(u' ');
}

// The letters fill TDataClasses in the order E, R, O. Any other letter is ignored, and "" chooses
// no class at all.
TDataClasses ClassesOf(const QString& Letters) {
    return {Letters.contains(u'E'), Letters.contains(u'R'), Letters.contains(u'O')};
}

} // namespace

// Checks for building the write list of a restore, for the per-record uses that must agree with
// it, for value conversion, for value texts and for the record test done before a restore.
class TestWriteVarList : public QObject {
    Q_OBJECT

private slots:
    void MatchesTagsByKeyAndClass_data() {
        QTest::addColumn<QString>("vars");
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QString>("classes");
        QTest::addColumn<QString>("result");  // full names in the result, in order ("" for none)
        QTest::addColumn<QString>("ee");      // list 1
        QTest::addColumn<QString>("ret");     // list 4
        QTest::addColumn<QString>("other");   // list 7
        QTest::addColumn<QString>("missing"); // list 8
        QTest::addColumn<QString>("added");   // list 9
        QTest::addColumn<QString>("left");    // what stays in the allocation list

        // Each variable lands in the list of its class: e (P) in list 1, r (R) in list 4 and o (no
        // flag) in list 7. The result follows the tag order o r e, not the allocation order, and
        // all three leave the allocation list.
        QTest::newRow("one of each class, all chosen, in tag order") << "e:P r:R o"
                                                                     << "o r e"
                                                                     << "ERO"
                                                                     << "o r e"
                                                                     << "e"
                                                                     << "r"
                                                                     << "o"
                                                                     << ""
                                                                     << ""
                                                                     << "";
        // A variable flagged both P and R is counted once, in the EE list only. It never appears
        // in the retentive list.
        QTest::newRow("permanent before retentive") << "both:PR"
                                                    << "both"
                                                    << "ERO"
                                                    << "both"
                                                    << "both"
                                                    << ""
                                                    << ""
                                                    << ""
                                                    << ""
                                                    << "";
        // With E unchosen, the P-and-R variable is not moved to the retentive list either. It
        // still leaves the allocation list and is not reported as new.
        QTest::newRow("permanent and retentive, EE not chosen: freed") << "both:PR"
                                                                       << "both"
                                                                       << "RO"
                                                                       << ""
                                                                       << ""
                                                                       << ""
                                                                       << ""
                                                                       << ""
                                                                       << ""
                                                                       << "";
        // r and o have tags of unchosen classes. They leave the allocation list but appear in no
        // name list, so they are neither taken nor new.
        QTest::newRow("only EE chosen: the others are freed, not new") << "e:P r:R o"
                                                                       << "e r o"
                                                                       << "E"
                                                                       << "e"
                                                                       << "e"
                                                                       << ""
                                                                       << ""
                                                                       << ""
                                                                       << ""
                                                                       << "";
        // With no class chosen, every tagged variable is dropped from the allocation list and the
        // result is null, which FullNames turns into "".
        QTest::newRow("nothing chosen: no result") << "e:P r:R o"
                                                   << "e r o"
                                                   << ""
                                                   << ""
                                                   << ""
                                                   << ""
                                                   << ""
                                                   << ""
                                                   << ""
                                                   << "";
        // The ignored tag "!a" still claims a, which leaves the allocation list without being
        // taken or called new. b is taken as an ordinary variable.
        QTest::newRow("ignored tag: neither taken nor new") << "a b"
                                                            << "!a b"
                                                            << "ERO"
                                                            << "b"
                                                            << ""
                                                            << ""
                                                            << "b"
                                                            << ""
                                                            << ""
                                                            << "";
        // The ignore flag wins even though the class is unchosen: nothing is taken, listed or left
        // over.
        QTest::newRow("ignored tag of an unchosen class") << "a:R"
                                                          << "!a"
                                                          << "E"
                                                          << ""
                                                          << ""
                                                          << ""
                                                          << ""
                                                          << ""
                                                          << ""
                                                          << "";
        // When every tag is ignored, all three variables vanish from the allocation list and the
        // result is null.
        QTest::newRow("every tag ignored") << "a:P b:R c"
                                           << "!a !b !c"
                                           << "ERO"
                                           << ""
                                           << ""
                                           << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "";
        // The ignore flag does not keep a key without a variable out of the missing list: "gone"
        // is still reported.
        QTest::newRow("ignored tag without a variable is missing") << "a"
                                                                   << "!gone a"
                                                                   << "ERO"
                                                                   << "a"
                                                                   << ""
                                                                   << ""
                                                                   << "a"
                                                                   << "gone"
                                                                   << ""
                                                                   << "";
        // b is taken, x and y are missing in tag order, and a and c are new and also stay in the
        // allocation list.
        QTest::newRow("missing and new") << "a b c"
                                         << "b x y"
                                         << "ERO"
                                         << "b"
                                         << ""
                                         << ""
                                         << "b"
                                         << "x y"
                                         << "a c"
                                         << "a c";
        // With no tags nothing is taken, and every variable is both new and left in the allocation
        // list.
        QTest::newRow("no tags: every variable new") << "a:P b"
                                                     << ""
                                                     << "ERO"
                                                     << ""
                                                     << ""
                                                     << ""
                                                     << ""
                                                     << ""
                                                     << "a b"
                                                     << "a b";
        // The empty description gives an empty allocation list, so every key is missing, the
        // indexed "v[2]" included.
        QTest::newRow("empty allocation list: every key missing") << ""
                                                                  << "a v[2]"
                                                                  << "ERO"
                                                                  << ""
                                                                  << ""
                                                                  << ""
                                                                  << ""
                                                                  << "a v[2]"
                                                                  << ""
                                                                  << "";
        // v[2] and v[0] are taken in tag order into the retentive list. v[5] lies past the three
        // elements and is missing, and v[1], untagged, is new and stays.
        QTest::newRow("array elements matched one by one") << "v*3:R"
                                                           << "v[2] v[0] v[5]"
                                                           << "ERO"
                                                           << "v[2] v[0]"
                                                           << ""
                                                           << "v[2] v[0]"
                                                           << ""
                                                           << "v[5]"
                                                           << "v[1]"
                                                           << "v[1]";
        // A tag "v" does not match the element v[0]. The tag is missing, and both elements are new
        // and stay.
        QTest::newRow("plain tag does not answer an array element") << "v*2"
                                                                    << "v"
                                                                    << "ERO"
                                                                    << ""
                                                                    << ""
                                                                    << ""
                                                                    << ""
                                                                    << "v"
                                                                    << "v[0] v[1]"
                                                                    << "v[0] v[1]";
        // The first "a" takes the only variable, so the second tag with that key finds none and is
        // listed as missing.
        QTest::newRow("second tag with the same key is missing") << "a"
                                                                 << "a a"
                                                                 << "ERO"
                                                                 << "a"
                                                                 << ""
                                                                 << ""
                                                                 << "a"
                                                                 << "a"
                                                                 << ""
                                                                 << "";
        // Tags take same-named variables in allocation order: the first a (P) goes to the EE list
        // and the second, plain a goes to the other list.
        QTest::newRow("two variables of one name answer two tags in list order") << "a:P a"
                                                                                 << "a a"
                                                                                 << "ERO"
                                                                                 << "a a"
                                                                                 << "a"
                                                                                 << ""
                                                                                 << "a"
                                                                                 << ""
                                                                                 << ""
                                                                                 << "";
        // "speed" does not match "Speed". The tag is missing, and the variable is new and stays.
        QTest::newRow("names are exact and case-sensitive") << "Speed"
                                                            << "speed"
                                                            << "ERO"
                                                            << ""
                                                            << ""
                                                            << ""
                                                            << ""
                                                            << "speed"
                                                            << "Speed"
                                                            << "Speed";
    }

    // Runs RecordUses and BuildWriteVarList on the same inputs and checks that they agree, then
    // compares the result, the five filled name lists and the remaining allocation list with the
    // row.
    void MatchesTagsByKeyAndClass() {
        QFETCH(QString, vars);
        QFETCH(QString, tags);
        QFETCH(QString, classes);
        auto alcVars = AlcVarsOf(vars);
        const auto tagList = TagsOf(tags);
        TNameLists lists;
        // Each list is seeded with a stale entry, so the expected columns, which never contain it,
        // prove that the build clears every list before it fills it.
        for (QStringList& list : lists) {
            list << QStringLiteral("from an earlier run");
        }

        // The records a restore tests are exactly the ones it writes: the uses of the tags, taken before
        // the list is sorted out, name the variables taken, in the same order.
        const TRecordUses uses = RecordUses(*tagList, alcVars.get(), ClassesOf(classes));
        // The names are collected before BuildWriteVarList runs, because the build takes the
        // matched variables out of alcVars.
        QStringList written;
        for (const TTorviVar* var : uses.Written) {
            if (var != nullptr) {
                written << QString::fromStdString(var->FullName());
            }
        }
        // There is exactly one use per tag, in tag order, so the indexes of Use and Written line
        // up with the tags.
        QCOMPARE(uses.Use.size(), static_cast<std::size_t>(tagList->Count()));
        for (std::size_t i = 0; i < uses.Use.size(); ++i) {
            // A tag's use is Written exactly when it carries a variable pointer. Every other use
            // has a null pointer there.
            QCOMPARE(uses.Use[i] == TRecordUse::Written, uses.Written[i] != nullptr);
        }

        const auto taken = BuildWriteVarList(*tagList, *alcVars, ClassesOf(classes), lists);

        QTEST(FullNames(taken.get()), "result");
        // The records counted as written must name the same variables, in the same order, as the
        // list the build returns.
        QCOMPARE(written.join(u' '), FullNames(taken.get()));
        // A result, when one is returned, is never empty and owns its variables. "Nothing taken"
        // is signalled by null alone.
        if (taken != nullptr) {
            QVERIFY(taken->Count() > 0);
            QVERIFY(taken->OwnsItems());
        }
        // The name lists are numbered from 1, so list n sits at index n - 1 of the array.
        const auto list = [&lists](int n) { return lists.at(static_cast<std::size_t>(n - 1)).join(u' '); };
        QTEST(list(EENameList), "ee");
        QTEST(list(RetentiveNameList), "ret");
        QTEST(list(OtherNameList), "other");
        QTEST(list(MissingNameList), "missing");
        QTEST(list(NewNameList), "added");
        // This build fills only lists 1, 4, 7, 8 and 9. The other four must stay empty after being
        // cleared.
        for (int unused : {2, 3, 5, 6}) {
            QVERIFY2(list(unused).isEmpty(), qPrintable(QString::number(unused)));
        }
        // The allocation list keeps only the variables that no tag claimed.
        QTEST(FullNames(alcVars.get()), "left");
    }

    // Each taken variable carries its tag's value, converted by its type, with its write request set;
    // the variables that stay keep theirs untouched.
    void TakenVariablesCarryTheTagValue_data() {
        // Each row gives the variable type, the value text of the tag, the value expected
        // afterwards as a double, and whether the text converts without a fault.
        QTest::addColumn<int>("typ");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("converts");
        const double infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("bit") << int(vtBit) << "1" << 1.0 << true;
        QTest::newRow("word") << int(vtWord) << "65535" << 65535.0 << true;
        QTest::newRow("int") << int(vtInt) << "-32768" << -32768.0 << true;
        QTest::newRow("long") << int(vtLong) << "-2147483647" << -2147483647.0 << true;
        QTest::newRow("real") << int(vtReal) << "0.25" << 0.25 << true;
        // 0.1 has no exact single form, so a real holds the nearest single, widened here to a
        // double for the comparison.
        QTest::newRow("real, nearest single") << int(vtReal) << "0.1" << double(0.1f) << true;
        // NaN never compares equal to itself, so the test checks this row with std::isnan instead
        // of QCOMPARE.
        QTest::newRow("real NaN") << int(vtReal) << "NAN" << std::numeric_limits<double>::quiet_NaN() << true;
        QTest::newRow("real +Inf") << int(vtReal) << "INF" << infinity << true;
        QTest::newRow("real -Inf") << int(vtReal) << "-INF" << -infinity << true;
        // Halves round to the even neighbour: 2.5 gives 2, and by the same rule 3.5 would give 4.
        QTest::newRow("long from a fraction, halves to even") << int(vtLong) << "2.5" << 2.0 << true;
        // What does not convert gives 0, and is reported.
        QTest::newRow("no value text gives 0") << int(vtInt) << "" << 0.0 << false;
        // 5E9 is larger than 2147483647, the largest value a 32-bit long can hold.
        QTest::newRow("long beyond 32 bits gives 0") << int(vtLong) << "5E9" << 0.0 << false;
        // 1E39 lies above the largest single, about 3.4E38.
        QTest::newRow("real beyond the single range gives 0") << int(vtReal) << "1E39" << 0.0 << false;
        QTest::newRow("NaN for a long gives 0") << int(vtLong) << "NAN" << 0.0 << false;
        // A timer is never written: whatever its text, nothing is reported.
        QTest::newRow("timer without a value") << int(vtTimer) << "" << 0.0 << true;
    }

    void TakenVariablesCarryTheTagValue() {
        QFETCH(int, typ);
        QFETCH(QString, text);
        // x, at index 0, receives the tag. stays, at index 1, has no tag and must come through the
        // build unchanged.
        auto alcVars = AlcVarsOf("x stays", static_cast<TTorviVarTyp>(typ));
        alcVars->GetItem(1)->SetValue(std::int32_t{1});
        TTagVarList tags;
        // An empty text makes the tag "c1.x" with no "=" at all, so the tag has no value text
        // rather than an empty one.
        tags.Add(std::make_unique<TTagVar>(text.isEmpty() ? "c1.x" : "c1.x=" + text.toStdString()));
        TNameLists lists;

        TValueFault fault;
        // With no P or R flags, both variables belong to the other class, so choosing "O" is
        // enough to take x.
        const auto result = BuildWriteVarList(tags, *alcVars, ClassesOf("O"), lists, &fault);

        QVERIFY(result != nullptr);
        const TTorviVar& taken = *result->GetItem(0);
        QFETCH(double, value);
        // A NaN value cannot pass QCOMPARE, because NaN is unequal to itself.
        if (std::isnan(value)) {
            QVERIFY(std::isnan(taken.ValueFloat()));
        } else {
            QCOMPARE(taken.ValueFloat(), value);
        }
        QFETCH(bool, converts);
        // A fault is recorded exactly when the text does not convert, and it names the variable
        // and its original text.
        QCOMPARE(fault.Found(), !converts);
        if (!converts) {
            QCOMPARE(fault.Name, std::string("x"));
            QCOMPARE(QString::fromStdString(fault.Text), text);
        }
        QVERIFY(taken.WriteReq());
        // x has been moved into the result, leaving only stays. It has no write request and still
        // holds the 1 set before the build.
        QCOMPARE(alcVars->Count(), 1);
        QVERIFY(!alcVars->GetItem(0)->WriteReq());
        QCOMPARE(alcVars->GetItem(0)->ValueFloat(), 1.0);
    }

    // A value backed up compares equal to itself: the data file written from the controller's variables,
    // read back and matched, gives for every variable the same text as the variable's value read again
    // (and as the value the match itself set, for the types that are not read), while a changed value
    // gives another text.
    void BackedUpValuesCompareEqualToThemselves_data() {
        // Each row gives a type and the values written for it, including the edges of each integer
        // range and, for reals, zeros, denormals, near-limit and non-single values.
        QTest::addColumn<int>("typ");
        QTest::addColumn<QList<double>>("values");
        QTest::newRow("bit") << int(vtBit) << QList<double>{0, 1};
        QTest::newRow("word") << int(vtWord) << QList<double>{0, 1, 40000, 65535};
        QTest::newRow("int") << int(vtInt) << QList<double>{-32768, -1, 0, 32767};
        // The first value is -2147483648, the smallest 32-bit long.
        QTest::newRow("long") << int(vtLong) << QList<double>{-2147483647.0 - 1, -5, 123456789, 2147483647};
        QTest::newRow("real") << int(vtReal)
                              << QList<double>{0,
                                               -0.0,
                                               0.1,
                                               -1.5,
                                               3.14159274101257,
                                               1e20,
                                               1.5e-7,
                                               1e-30,
                                               3.4e38,
                                               1.401298464324817e-45,
                                               100,
                                               123456.7,
                                               -2.5e-5,
                                               16777217,
                                               1e15,
                                               1125899906842624.0,
                                               -999999};
    }

    void BackedUpValuesCompareEqualToThemselves() {
        QFETCH(int, typ);
        QFETCH(QList<double>, values);
        const auto type = static_cast<TTorviVarTyp>(typ);
        // Every value as a scalar and as an element of an array, so that the keys with indexes take part.
        const QString description = QStringLiteral("s*1 a*%1").arg(values.size());
        auto controller = AlcVarsOf(description, type);
        // The controller list holds s at index 0 and a[0] to a[N-1] at indexes 1 to N, hence the
        // shift by one.
        controller->GetItem(0)->SetValue(values.constLast());
        for (int i = 1; i < controller->Count(); ++i) {
            controller->GetItem(i)->SetValue(values.at(i - 1));
        }
        QTemporaryDir folder;
        // The file sits in a temporary folder, so nothing is left behind after the test.
        const std::string fileName = QDir(folder.path()).filePath(QStringLiteral("1 data.xml")).toStdString();
        {
            TTagVarList written;
            // One tag is made from each controller variable and saved, and reading the file back
            // must give the same count.
            written.LoadFromTorviVars(*controller, 1);
            written.SaveToXML(fileName, 1);
        }
        TTagVarList tags;
        tags.LoadFromXML(fileName);
        QCOMPARE(tags.Count(), controller->Count());

        // A fresh list of the same shape stands for the allocation list. Its variables hold only
        // what the match sets from the file.
        auto alcVars = AlcVarsOf(description, type);
        TNameLists lists;
        const auto taken = BuildWriteVarList(tags, *alcVars, ClassesOf("ERO"), lists);
        QVERIFY(taken != nullptr);
        QCOMPARE(taken->Count(), controller->Count());
        for (int i = 0; i < taken->Count(); ++i) {
            TTorviVar& var = *taken->GetItem(i);
            // Each taken variable is found again by its full name, index included, so the elements
            // of a are each paired with their own record.
            const TTagVar* tag = tags.GetByNameWithArrayIndex(var.FullName());
            QVERIFY(tag != nullptr);
            const QString context = QString::fromStdString(var.FullName() + " " + tag->WriteValue());
            // The text of the value that the match set must equal the file's text exactly, both as
            // built text and by DataValueTextEquals.
            QVERIFY2(DataValueText(var) == tag->WriteValue(), qPrintable(context));
            QVERIFY2(DataValueTextEquals(var, tag->WriteValue()), qPrintable(context));
            const TTorviVar& original = *controller->FindByFullName(var.FullName());
            // Putting back the controller's raw value, as a fresh read would, must give the same
            // text as the file.
            var.SetTorviValue(original.TorviValue());
            QVERIFY2(DataValueText(var) == tag->WriteValue(), qPrintable(context));
            QVERIFY2(DataValueTextEquals(var, tag->WriteValue()), qPrintable(context));
            // Flipping the lowest bit of the raw value is the smallest change it can carry, so the
            // texts must tell even neighbouring values apart.
            var.SetTorviValue(original.TorviValue() ^ 1);
            QVERIFY2(DataValueText(var) != tag->WriteValue(), qPrintable(context));
            QVERIFY2(!DataValueTextEquals(var, tag->WriteValue()), qPrintable(context));
        }
    }

    // The test of a data file's records before a restore: only a record written refuses (its value must
    // read and convert to its variable's type); each faulty record left out is named, the first ten of
    // them, then a count. Without an allocation list, each record's own class decides.
    void RecordTestRefusesOnlyWrittenRecords_data() {
        // Each row gives the records, whether an allocation list is used, the chosen classes, the
        // expected refusal, and the records left out, joined by "|".
        QTest::addColumn<QString>("records");
        QTest::addColumn<bool>("withList");
        QTest::addColumn<QString>("classes");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("leftOut");
        // Records "name=value[:flags]" (flags: R retentive, P EE, I ignored; "-" for no value); the list is
        // a (retentive), b (EE), c and d (other), reals.
        const QString none;
        // The list's classes match the record flags: a is retentive, b is EE, and c and d are
        // other, so every record is written and nothing is reported.
        QTest::newRow("every record good") << "a=1:R b=2:P c=3 d=4" << true << "ERO" << none << none;
        QTest::newRow("no value, written") << "a=-:R c=3" << true << "ERO"
                                           << "Data file: a has no value" << none;
        // With O unchosen, the faulty records c and d are not written. They are only named as left
        // out, each with the reason "its class is not chosen".
        QTest::newRow("no value, class not chosen")
            << "a=1:R c=- d=x" << true << "ER" << none
            << "Not written: Data file: c has no value (its class is not chosen)|Not written: Data file: the "
               "value \"x\" of d does not convert (its class is not chosen)";
        QTest::newRow("no value, no such variable")
            << "a=1:R gone=-:R" << true << "ERO" << none
            << "Not written: Data file: gone has no value (the controller has no such variable)";
        // The first a record takes the variable, so the second, value-less one finds no variable
        // and is left out rather than refused.
        QTest::newRow("a second record of a variable")
            << "a=1:R a=-:R" << true << "ERO" << none
            << "Not written: Data file: a has no value (the controller has no such variable)";
        // An ignored record without a value is neither refused nor reported as left out.
        QTest::newRow("ignored, no value") << "a=-:RI c=3" << true << "ERO" << none << none;
        QTest::newRow("reads, but beyond the single range")
            << "a=1:R c=1E39" << true << "ERO"
            << "Data file: the value \"1E39\" of c does not convert" << none;
        // Both spellings lie within the single range after rounding, so neither is refused.
        QTest::newRow("the largest single, both spellings")
            << "c=3.40282346638529E38 d=-3.4028235E38" << true << "O" << none << none;
        // Without a list, a counts as retentive and c as other, so with only E chosen, neither is
        // written and both are reported as left out.
        QTest::newRow("without a list, the record's class")
            << "a=-:R c=-" << false << "E" << none
            << "Not written: Data file: a has no value (its class is not chosen)|Not written: Data file: c "
               "has no value (its class is not chosen)";
        QTest::newRow("without a list, a written record") << "c=-" << false << "O"
                                                          << "Data file: c has no value" << none;
        // Twelve value-less records with no variable each: the first ten are named, and the last
        // two become one counting line.
        QStringList many;
        QStringList lines;
        for (int i = 0; i < 12; ++i) {
            many << QStringLiteral("x%1=-").arg(i);
            if (i < 10) {
                lines << QStringLiteral(
                             "Not written: Data file: x%1 has no value (the controller has no such "
                             "variable)")
                             .arg(i);
            }
        }
        lines << QStringLiteral("Not written: 2 more records that cannot be written");
        QTest::newRow("ten named, then counted")
            << many.join(u' ') << true << "ERO" << none << lines.join(u'|');
    }
    void RecordTestRefusesOnlyWrittenRecords() {
        QFETCH(QString, records);
        QFETCH(bool, withList);
        QFETCH(QString, classes);
        // The records are written as XML text with CRLF line ends, one <var> element per record,
        // and the name gets the "c1." prefix.
        QByteArray file("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<data>\r\n");
        for (const QString& record : records.split(u' ')) {
            const QString value = record.section(u'=', 1).section(u':', 0, 0);
            const QString flags = record.section(u':', 1);
            file += "  <var>\r\n    <name>c1." + record.section(u'=', 0, 0).toLatin1() + "</name>\r\n";
            // "-" leaves out the <value> element entirely, which is what "has no value" reports.
            if (value != QStringLiteral("-")) {
                file += "    <value>" + value.toLatin1() + "</value>\r\n";
            }
            file += flags.contains(u'R') ? "    <retentive>1</retentive>\r\n" : "";
            file += flags.contains(u'P') ? "    <ee>1</ee>\r\n" : "";
            file += flags.contains(u'I') ? "    <ignore>1</ignore>\r\n" : "";
            file += "  </var>\r\n";
        }
        file += "</data>\r\n";
        TTagVarList tags;
        std::vector<TDataFileFault> faults;
        // Reading must succeed. Faults found while reading are collected in faults and passed on
        // to the record test.
        QVERIFY(tags.LoadFromXMLBytes(
            std::string_view(file.constData(), static_cast<std::size_t>(file.size())), faults));
        // The list matches the description in the data rows: a is retentive, b is EE, and c and d
        // are other, all reals.
        const auto alcVars = AlcVarsOf(QStringLiteral("a:R b:P c d"), vtReal);
        const TDataRecordTest test =
            TestDataRecords(tags, faults, withList ? alcVars.get() : nullptr, ClassesOf(classes));
        QTEST(test.Refusal, "refusal");
        QTEST(test.LeftOut.join(u'|'), "leftOut");
    }
};

TORVI_APP_TEST_MAIN(TestWriteVarList)
#include "test_WriteVarList.moc"
