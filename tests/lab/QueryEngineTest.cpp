// Query execution over a small repository: class hierarchy, property lists, WHERE, and
// ASSOCIATORS OF / REFERENCES OF with each of their filters.
#include "lab/QueryEngine.h"

#include "wmi/WbemError.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using lab::Repository;
using wmi::Value;

// T_Element > T_Disk, T_Volume; T_Contains(Owner, Part) and T_Mounts(Disk, Volume) > T_SpecialMount.
const char *kSchema = R"({"namespace": "root\\test", "classes": [
  {"name": "T_Element", "properties": ["key string Id", "string Label", "uint32 Size"]},
  {"name": "T_Disk", "superclass": "T_Element", "properties": ["uint64 Capacity"]},
  {"name": "T_Volume", "superclass": "T_Element", "properties": ["string Letter"]},
  {"name": "T_Host", "properties": ["key string Name"]},
  {"name": "T_Contains", "association": true, "properties": ["key ref:T_Host Owner", "key ref:T_Element Part"]},
  {"name": "T_Mounts", "association": true, "properties": ["key ref:T_Disk Disk", "key ref:T_Volume Volume"]},
  {"name": "T_SpecialMount", "superclass": "T_Mounts", "association": true}
]})";

class QueryEngineTest : public ::testing::Test {
protected:
    QueryEngineTest()
        : repo(std::make_shared<lab::Schema>(lab::Schema::fromJson(QJsonDocument::fromJson(kSchema).object(), "test")),
               QStringLiteral("TESTHOST"))
    {
        const auto h1 = repo.add("T_Host", {{"Name", Value::string("H1")}});
        const auto d1 = repo.add("T_Disk", {{"Id", Value::string("D1")}, {"Label", Value::string("system")}, {"Size", Value::uint32(10)}});
        const auto d2 = repo.add("T_Disk", {{"Id", Value::string("D2")}, {"Label", Value::string("data")}, {"Size", Value::uint32(20)}});
        const auto v1 = repo.add("T_Volume", {{"Id", Value::string("V1")}, {"Letter", Value::string("C")}});
        const auto e1 = repo.add("T_Element", {{"Id", Value::string("E1")}});
        for (auto part : {d1, v1, e1})
            repo.add("T_Contains", {{"Owner", Value::reference(repo.path(h1))}, {"Part", Value::reference(repo.path(part))}});
        repo.add("T_Mounts", {{"Disk", Value::reference(repo.path(d1))}, {"Volume", Value::reference(repo.path(v1))}});
        repo.add("T_SpecialMount", {{"Disk", Value::reference(repo.path(d2))}, {"Volume", Value::reference(repo.path(v1))}});
    }

    // Each object by its key; an association by the keys it refers to.
    QStringList labels(const QString &wql)
    {
        QStringList out;
        for (const wmi::ObjectData &o : lab::executeQuery(repo, wql).objects) {
            if (o.isClass) {
                out << "class " + o.className;
            } else if (const auto *id = o.property("Id")) {
                out << id->value.toString();
            } else if (const auto *name = o.property("Name")) {
                out << name->value.toString();
            } else {
                QStringList ends;
                for (const auto &p : o.properties)
                    ends << p.value.toString().section('"', -2, -2);
                out << o.className + ":" + ends.join(">");
            }
        }
        return out;
    }

    Repository repo;
};

struct QueryCase {
    const char *wql;
    QStringList expected;
};

TEST_F(QueryEngineTest, AnswersSelectsInOrderOfCreationWithSubclasses)
{
    const QueryCase cases[] = {
        {"SELECT * FROM T_Element", {"D1", "D2", "V1", "E1"}},
        {"SELECT * FROM T_Disk", {"D1", "D2"}},
        {"select * from t_volume", {"V1"}},
        {"SELECT * FROM T_Element WHERE Size > 10", {"D2"}},
        {"SELECT * FROM T_Element WHERE Size = 10 OR Id = 'E1'", {"D1", "E1"}},
        {"SELECT * FROM T_Element WHERE Label IS NULL", {"V1", "E1"}},
        {"SELECT * FROM T_Element WHERE __CLASS = 'T_Volume'", {"V1"}},
        {"SELECT Id FROM T_Disk WHERE Label LIKE 'd%'", {"D2"}},
        {"SELECT * FROM T_Host", {"H1"}},
    };
    for (const QueryCase &c : cases)
        EXPECT_EQ(labels(c.wql), c.expected) << c.wql;
}

TEST_F(QueryEngineTest, PropertyListKeepsKeysAndPath)
{
    const auto result = lab::executeQuery(repo, "SELECT Label FROM T_Disk");
    ASSERT_EQ(result.objects.size(), 2u);
    const wmi::ObjectData &d = result.objects[0];
    ASSERT_EQ(d.properties.size(), 2u);
    EXPECT_EQ(d.properties[0].name, "Id");
    EXPECT_EQ(d.properties[1].name, "Label");
    EXPECT_EQ(d.path(), "\\\\TESTHOST\\root\\test:T_Disk.Id=\"D1\"");
    EXPECT_EQ(d.derivation, QStringList{"T_Element"});
}

TEST_F(QueryEngineTest, FollowsAssociationsWithEachFilter)
{
    const QueryCase cases[] = {
        {"ASSOCIATORS OF {T_Host.Name=\"H1\"}", {"D1", "V1", "E1"}},
        {"ASSOCIATORS OF {T_Host.Name=\"H1\"} WHERE AssocClass = T_Contains", {"D1", "V1", "E1"}},
        {"ASSOCIATORS OF {T_Host.Name=\"H1\"} WHERE ResultClass = T_Disk", {"D1"}},
        {"ASSOCIATORS OF {T_Host.Name=\"H1\"} WHERE ResultClass = T_Element", {"D1", "V1", "E1"}},
        {"ASSOCIATORS OF {T_Disk.Id=\"D1\"}", {"H1", "V1"}},
        {"ASSOCIATORS OF {T_Element.Id=\"D1\"}", {"H1", "V1"}},
        {"ASSOCIATORS OF {\\\\TESTHOST\\root\\test:T_Disk.Id=\"D1\"}", {"H1", "V1"}},
        // Strings in single quotes, as Windows takes them and clients send them.
        {"ASSOCIATORS OF {T_Disk.Id='D1'}", {"H1", "V1"}},
        {"ASSOCIATORS OF {\\\\TESTHOST\\root\\test:T_Disk.Id='D1'} WHERE ResultRole = Volume", {"V1"}},
        {"REFERENCES OF {T_Volume.Id='V1'} WHERE Role = Part", {"T_Contains:H1>V1"}},
        {"ASSOCIATORS OF {T_Disk.Id=\"D1\"} WHERE ResultRole = Volume", {"V1"}},
        {"ASSOCIATORS OF {T_Disk.Id=\"D1\"} WHERE Role = Part", {"H1"}},
        {"ASSOCIATORS OF {T_Disk.Id=\"D1\"} WHERE Role = Disk ResultRole = Owner", {}},
        {"ASSOCIATORS OF {T_Volume.Id=\"V1\"} WHERE AssocClass = T_Mounts", {"D1", "D2"}},
        {"ASSOCIATORS OF {T_Volume.Id=\"V1\"} WHERE AssocClass = T_SpecialMount", {"D2"}},
        {"ASSOCIATORS OF {T_Host.Name=\"H1\"} WHERE ClassDefsOnly", {"class T_Disk", "class T_Volume", "class T_Element"}},
        {"REFERENCES OF {T_Volume.Id=\"V1\"}", {"T_Contains:H1>V1", "T_Mounts:D1>V1", "T_SpecialMount:D2>V1"}},
        {"REFERENCES OF {T_Volume.Id=\"V1\"} WHERE ResultClass = T_Mounts", {"T_Mounts:D1>V1", "T_SpecialMount:D2>V1"}},
        {"REFERENCES OF {T_Volume.Id=\"V1\"} WHERE Role = Part", {"T_Contains:H1>V1"}},
        {"REFERENCES OF {T_Volume.Id=\"V1\"} WHERE Role = Disk", {}},
    };
    for (const QueryCase &c : cases)
        EXPECT_EQ(labels(c.wql), c.expected) << c.wql;
}

TEST_F(QueryEngineTest, RefusesWhatAHostRefuses)
{
    struct ErrorCase {
        const char *wql;
        const char *text;
    };
    const ErrorCase cases[] = {
        {"SELECT * FROM T_Nothing", "Invalid class"},
        {"SELECT Nothing FROM T_Disk", "Invalid query"},
        {"SELECT * FROM T_Disk WHERE Letter = 'C'", "Invalid query"},
        {"SELECT * FROM T_Element WHERE Capacity > 0", "Invalid query"},
        {"SELEC * FROM T_Disk", "Invalid query"},
        {"SELECT * FROM", "Invalid query"},
        {"ASSOCIATORS OF {T_Host.Name=\"nobody\"}", "Not found"},
    };
    for (const ErrorCase &c : cases) {
        try {
            lab::executeQuery(repo, c.wql);
            ADD_FAILURE() << c.wql << " was answered";
        } catch (const wmi::WbemError &e) {
            EXPECT_EQ(e.description(), c.text) << c.wql;
        }
    }
}

TEST_F(QueryEngineTest, FindsInstancesByAnyFormOfTheirPath)
{
    const char *paths[] = {"T_Disk.Id=\"D2\"", "t_disk.id=\"d2\"", "T_Element.Id=\"D2\"", "T_Disk=\"D2\"",
                           "\\\\TESTHOST\\root\\test:T_Disk.Id=\"D2\"", "root\\test:T_Disk.Id=\"D2\""};
    for (const char *p : paths) {
        const auto id = repo.find(p);
        ASSERT_TRUE(id.has_value()) << p;
        EXPECT_EQ(repo.object(*id).property("Id")->value.toString(), "D2") << p;
    }
    EXPECT_FALSE(repo.find("T_Volume.Id=\"D2\""));
    EXPECT_FALSE(repo.find("root\\other:T_Disk.Id=\"D2\""));
}

} // namespace
