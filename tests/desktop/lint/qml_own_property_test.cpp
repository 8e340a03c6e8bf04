// No QML object declares a property its own type already has. Such a
// declaration does not set the type's property: it makes a new one of the
// same name that hides it, and the type goes on drawing from its own default
// (a delegate's `required property bool active` on a row card that has
// `active` leaves the card untinted). A model role that fills an existing
// property is marked with `required active` instead.
//
// A type's properties come from where the engine finds them: our module's
// QML files (a file's root declarations and its root type's properties,
// inline components included), the type data (*.qmltypes) of our module and
// of the Qt modules, Qt's own QML files (the Basic style's controls) through
// each module's qmldir, and, for the language's own module, whose type data
// this Qt does not ship, the objects the engine makes.
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QLibraryInfo>
#include <QtCore/QMap>
#include <QtCore/QMetaProperty>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtTest/QtTest>

#include <map>
#include <memory>
#include <optional>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/qml_sources.hpp"
#include "support/test_paths.hpp"

namespace {

using quorvane::desktop::test::qmlCodeOnly;

const QString kOurModule = QStringLiteral("Quorvane.Desktop");

struct Declaration {
  QString name;
  int line = 0;
};

// One object of a file: its type as written and the properties it declares.
struct QmlObject {
  QString type;
  int line = 0;
  QList<Declaration> declared;
};

struct Import {
  QString module;
  QString alias;  // empty: unqualified
};

struct ParsedFile {
  QList<Import> imports;
  int root = -1;                      // index into objects
  QMap<QString, int> inlineRoots;     // inline component name -> index into objects
  QList<QmlObject> objects;
};

ParsedFile parseQml(const QString& source) {
  ParsedFile file;
  static const QRegularExpression importLine(
      QStringLiteral(R"((?:^|\n)\s*import\s+([A-Za-z][\w.]*)(?:\s+\d+(?:\.\d+)?)?(?:\s+as\s+(\w+))?)"));
  for (const auto& m : importLine.globalMatch(source)) file.imports << Import{m.captured(1), m.captured(2)};

  static const QRegularExpression token(QStringLiteral(
      R"((?<comp>\bcomponent\s+(?<cname>\w+)\s*:\s*(?<ctype>[A-Z][\w.]*)\s*\{))"
      R"(|(?<enum>\benum\s+\w+\s*\{))"
      R"(|(?<obj>(?<![\w.])(?<otype>[A-Z][\w.]*)(?:\s+on\s+[\w.]+)?\s*\{))"
      R"(|(?<prop>(?<![\w.])(?:(?:default|required|readonly)\s+)*property\s+[\w.]+(?:<[\w.]+>)?\s+(?<pname>\w+)))"
      R"(|\{|\}|\n)"));
  const QString code = qmlCodeOnly(source);
  QList<int> stack;  // index into objects for an object block, -1 for any other block
  int lineNo = 1;
  for (const auto& m : token.globalMatch(code)) {
    const QString text = m.captured(0);
    if (text == QLatin1String("\n")) {
      ++lineNo;
      continue;
    }
    if (text == QLatin1String("}")) {
      if (!stack.isEmpty()) stack.removeLast();
    } else if (!m.captured(QStringLiteral("comp")).isEmpty() || !m.captured(QStringLiteral("obj")).isEmpty()) {
      const bool inlineRoot = !m.captured(QStringLiteral("comp")).isEmpty();
      file.objects << QmlObject{m.captured(inlineRoot ? QStringLiteral("ctype") : QStringLiteral("otype")), lineNo, {}};
      const int index = static_cast<int>(file.objects.size()) - 1;
      if (inlineRoot) file.inlineRoots.insert(m.captured(QStringLiteral("cname")), index);
      if (stack.isEmpty() && file.root < 0) file.root = index;
      stack << index;
    } else if (!m.captured(QStringLiteral("prop")).isEmpty()) {
      if (!stack.isEmpty() && stack.last() >= 0) {
        file.objects[stack.last()].declared << Declaration{m.captured(QStringLiteral("pname")), lineNo};
      }
    } else {
      stack << -1;  // a plain block: script, group, enum
    }
    lineNo += static_cast<int>(text.count(QLatin1Char('\n')));
  }
  return file;
}

// A C++ type of the type data.
struct CppType {
  QString prototype;
  QString extension;
  QSet<QString> properties;
};

// "name: "X"" inside one block of a qmltypes file.
QString field(const QString& block, const QString& name) {
  const QRegularExpression re(QStringLiteral("(?:^|[\\n;{])\\s*%1:\\s*\"([^\"]*)\"").arg(name));
  const auto m = re.match(block);
  return m.hasMatch() ? m.captured(1) : QString();
}

// The blocks "Keyword { ... }" directly inside `text`, in order.
QStringList blocks(const QString& text, const QString& keyword) {
  QStringList found;
  const QRegularExpression open(QStringLiteral(R"((?:^|\n)\s*%1\s*\{)").arg(keyword));
  qsizetype from = 0;
  while (true) {
    const auto m = open.match(text, from);
    if (!m.hasMatch()) break;
    int depth = 1;
    qsizetype i = m.capturedEnd();
    bool quoted = false;
    for (; i < text.size() && depth > 0; ++i) {
      const QChar c = text[i];
      if (c == QLatin1Char('"')) quoted = !quoted;
      if (quoted) continue;
      if (c == QLatin1Char('{')) ++depth;
      if (c == QLatin1Char('}')) --depth;
    }
    found << text.mid(m.capturedEnd(), i - m.capturedEnd() - 1);
    from = i;
  }
  return found;
}

// Where a name leads: a C++ type, a QML file, an inline component of a
// file, or nowhere.
struct Entity {
  enum class Kind { None, Cpp, File, Inline } kind = Kind::None;
  QString key;   // C++ name or file path
  QString name;  // inline component name
  QString id() const { return QString::number(static_cast<int>(kind)) + key + QLatin1Char('#') + name; }
};

class TypeUniverse {
 public:
  /// `ours`: our module's QML files (path -> text; the base name is the
  /// type); `ourTypeData`: our module's *.qmltypes.
  TypeUniverse(QString qmlRoot, QMap<QString, QString> ours, const QStringList& ourTypeData)
      : qmlRoot_(std::move(qmlRoot)), ours_(std::move(ours)) {
    for (auto it = ours_.cbegin(); it != ours_.cend(); ++it) ourFiles_.insert(QFileInfo(it.key()).completeBaseName(), it.key());
    QDirIterator qt(qmlRoot_, {QStringLiteral("*.qmltypes")}, QDir::Files, QDirIterator::Subdirectories);
    while (qt.hasNext()) loadTypeData(readFile(qt.next()));
    for (const QString& path : ourTypeData) loadTypeData(readFile(path));
  }

  /// The properties type `type` (as written in `path`) already has;
  /// nullopt when the type cannot be found.
  std::optional<QSet<QString>> propertiesOf(const QString& path, const QString& type) {
    const Entity e = resolve(path, type);
    if (e.kind == Entity::Kind::None) return std::nullopt;
    return properties(e, 0);
  }

  const ParsedFile& parsed(const QString& path) {
    auto it = parsed_.find(path);
    if (it == parsed_.end()) it = parsed_.emplace(path, parseQml(source(path))).first;
    return it->second;
  }

 private:
  static QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  QString source(const QString& path) const {
    const auto it = ours_.constFind(path);
    return it != ours_.cend() ? *it : readFile(path);
  }

  void loadTypeData(const QString& text) {
    static const QRegularExpression exportName(QStringLiteral("\"([\\w.]+)/(\\w+) [\\d.]+\""));
    static const QRegularExpression exportsField(QStringLiteral(R"(\bexports:\s*\[([^\]]*)\])"));
    for (const QString& component : blocks(text, QStringLiteral("Component"))) {
      const QString name = field(component, QStringLiteral("name"));
      if (name.isEmpty()) continue;
      CppType type{field(component, QStringLiteral("prototype")), field(component, QStringLiteral("extension")), {}};
      for (const QString& property : blocks(component, QStringLiteral("Property"))) {
        type.properties.insert(field(property, QStringLiteral("name")));
      }
      cpp_.insert(name, type);
      const auto exports = exportsField.match(component);
      if (!exports.hasMatch()) continue;
      for (const auto& e : exportName.globalMatch(exports.captured(1))) {
        exported_.insert(e.captured(1) + QLatin1Char('/') + e.captured(2), name);
      }
    }
  }

  // A Qt module's qmldir: its QML files by type name and the modules it
  // passes on to its importers.
  struct ModuleDir {
    QMap<QString, QString> files;
    QStringList imports;
  };
  const ModuleDir& moduleDir(const QString& module) {
    auto it = moduleDirs_.find(module);
    if (it != moduleDirs_.end()) return it->second;
    ModuleDir dir;
    const QString base = qmlRoot_ + QLatin1Char('/') + QString(module).replace(QLatin1Char('.'), QLatin1Char('/'));
    static const QRegularExpression fileLine(QStringLiteral(R"(^(\w+)\s+[\d.]+\s+(\S+\.qml)$)"));
    static const QRegularExpression importLine(QStringLiteral(R"(^(?:default\s+)?import\s+([\w.]+))"));
    for (const QString& line : readFile(base + QStringLiteral("/qmldir")).split(QLatin1Char('\n'))) {
      const QString l = line.trimmed();
      if (const auto f = fileLine.match(l); f.hasMatch()) dir.files.insert(f.captured(1), base + QLatin1Char('/') + f.captured(2));
      if (const auto i = importLine.match(l); i.hasMatch()) dir.imports << i.captured(1);
    }
    return moduleDirs_.emplace(module, dir).first->second;
  }

  Entity lookupInModule(const QString& module, const QString& name, int depth = 0) {
    if (depth > 8) return {};
    if (module == kOurModule) {
      if (ourFiles_.contains(name)) return {Entity::Kind::File, ourFiles_.value(name), {}};
      if (exported_.contains(kOurModule + QLatin1Char('/') + name)) {
        return {Entity::Kind::Cpp, exported_.value(kOurModule + QLatin1Char('/') + name), {}};
      }
      return {};
    }
    if (module == QLatin1String("QtQml")) return lookupLanguage(name);
    const ModuleDir& dir = moduleDir(module);
    if (dir.files.contains(name)) return {Entity::Kind::File, dir.files.value(name), {}};
    if (exported_.contains(module + QLatin1Char('/') + name)) {
      return {Entity::Kind::Cpp, exported_.value(module + QLatin1Char('/') + name), {}};
    }
    for (const QString& passed : dir.imports) {
      if (Entity e = lookupInModule(passed, name, depth + 1); e.kind != Entity::Kind::None) return e;
    }
    return {};
  }

  // The language's own module: its builtins in the type data, else what
  // the engine makes of the name.
  Entity lookupLanguage(const QString& name) {
    const QString exported = QStringLiteral("QML/") + name;
    if (exported_.contains(exported)) return {Entity::Kind::Cpp, exported_.value(exported), {}};
    const QString key = QStringLiteral("QtQml/") + name;
    if (!made_.contains(key)) {
      if (!engine_) engine_ = std::make_unique<QQmlEngine>();
      QQmlComponent component(engine_.get());
      component.setData(QStringLiteral("import QtQml\n%1 {}\n").arg(name).toUtf8(), QUrl());
      std::unique_ptr<QObject> object(component.isReady() ? component.create() : nullptr);
      std::optional<QSet<QString>> names;
      if (object) {
        names.emplace();
        const QMetaObject* meta = object->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) names->insert(QString::fromLatin1(meta->property(i).name()));
      }
      made_.insert(key, names);
    }
    if (!made_.value(key)) return {};
    return {Entity::Kind::Cpp, key, {}};
  }

  Entity resolve(const QString& path, const QString& type) {
    const ParsedFile& file = parsed(path);
    const qsizetype dot = type.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
      const QString alias = type.left(dot);
      const QString name = type.mid(dot + 1);
      for (const Import& i : file.imports) {
        if (i.alias == alias) return lookupInModule(i.module, name);
      }
      return {};
    }
    if (file.inlineRoots.contains(type)) return {Entity::Kind::Inline, path, type};
    // The file's own module (its folder) comes first.
    if (ours_.contains(path)) {
      if (Entity e = lookupInModule(kOurModule, type); e.kind != Entity::Kind::None) return e;
    } else {
      const QString sibling = QFileInfo(path).absolutePath() + QLatin1Char('/') + type + QStringLiteral(".qml");
      if (QFileInfo::exists(sibling)) return {Entity::Kind::File, sibling, {}};
    }
    // A later import hides an earlier one.
    for (qsizetype i = file.imports.size() - 1; i >= 0; --i) {
      if (!file.imports[i].alias.isEmpty()) continue;
      if (Entity e = lookupInModule(file.imports[i].module, type); e.kind != Entity::Kind::None) return e;
    }
    return lookupLanguage(type);
  }

  QSet<QString> properties(const Entity& e, int depth) {
    if (depth > 32) return {};
    const QString id = e.id();
    if (const auto it = memo_.constFind(id); it != memo_.cend()) return *it;
    QSet<QString> names;
    if (e.kind == Entity::Kind::Cpp) {
      if (made_.contains(e.key)) {
        names = made_.value(e.key).value_or(QSet<QString>{});
      } else {
        const auto it = cpp_.constFind(e.key);
        if (it != cpp_.cend()) {
          names = it->properties;
          if (!it->prototype.isEmpty()) names |= properties({Entity::Kind::Cpp, it->prototype, {}}, depth + 1);
          if (!it->extension.isEmpty()) names |= properties({Entity::Kind::Cpp, it->extension, {}}, depth + 1);
        }
      }
    } else if (e.kind == Entity::Kind::File || e.kind == Entity::Kind::Inline) {
      const ParsedFile& file = parsed(e.key);
      const int index = e.kind == Entity::Kind::File ? file.root : file.inlineRoots.value(e.name, -1);
      if (index >= 0) {
        const QmlObject& root = file.objects[index];
        for (const Declaration& d : root.declared) names.insert(d.name);
        const Entity base = resolve(e.key, root.type);
        if (base.id() != e.id()) names |= properties(base, depth + 1);
      }
    }
    memo_.insert(id, names);
    return names;
  }

  QString qmlRoot_;
  QMap<QString, QString> ours_;   // path -> text
  QMap<QString, QString> ourFiles_;  // type name -> path
  QHash<QString, CppType> cpp_;
  QHash<QString, QString> exported_;  // "Module/Name" -> C++ name
  // Node-based: what `moduleDir` and `parsed` return stays valid while
  // later look-ups add entries.
  std::map<QString, ModuleDir> moduleDirs_;
  std::map<QString, ParsedFile> parsed_;
  QHash<QString, std::optional<QSet<QString>>> made_;  // "QtQml/Name" -> what the engine made
  QHash<QString, QSet<QString>> memo_;
  std::unique_ptr<QQmlEngine> engine_;
};

QString qtQmlRoot() { return QLibraryInfo::path(QLibraryInfo::QmlImportsPath); }

QStringList ourTypeData() {
  QStringList files;
  const QString dir = QString::fromStdString(quorvane::test::binary_dir()) + QStringLiteral("/qml/Quorvane/Desktop");
  QDirIterator it(dir, {QStringLiteral("*.qmltypes")}, QDir::Files);
  while (it.hasNext()) files << it.next();
  return files;
}

// "<path>:<line>: <Type> redeclares <name>" for every declaration of a
// property the object's type has, and "<path>:<line>: <Type> not found" for
// a type that cannot be looked up, in file order.
QStringList violations(TypeUniverse& universe, const QStringList& paths) {
  QStringList found;
  for (const QString& path : paths) {
    const ParsedFile& file = universe.parsed(path);
    for (const QmlObject& object : file.objects) {
      if (object.declared.isEmpty()) continue;
      const auto existing = universe.propertiesOf(path, object.type);
      if (!existing) {
        found << QStringLiteral("%1:%2: %3 not found").arg(path).arg(object.line).arg(object.type);
        continue;
      }
      for (const Declaration& d : object.declared) {
        if (existing->contains(d.name)) {
          found << QStringLiteral("%1:%2: %3 redeclares %4").arg(path).arg(d.line).arg(object.type, d.name);
        }
      }
    }
  }
  return found;
}

}  // namespace

class QmlOwnPropertyTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rule_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected");
    const QString head = QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Templates as T\n");
    QTest::newRow("a model role redeclared on our component")
        << head + "Column {\n  Repeater {\n    delegate: RowCard {\n      required property bool active\n"
                  "      required property string title\n    }\n  }\n}"
        << QStringList{"t.qml:7: RowCard redeclares active"};
    QTest::newRow("a model role marked required") << head + "Column { Repeater { delegate: RowCard { required active } } }"
                                                  << QStringList{};
    QTest::newRow("through our component's root type")
        << head + "RowCard {\n  property color color: \"red\"\n  property string label\n}"
        << QStringList{"t.qml:5: RowCard redeclares color"};
    QTest::newRow("our component over another of ours")
        << head + "MenuRow { required property bool isHeader; required property string label; property int n }"
        << QStringList{"t.qml:4: MenuRow redeclares isHeader", "t.qml:4: MenuRow redeclares label"};
    QTest::newRow("a Qt Quick item") << head + "Item {\n  property real opacity\n  property alias width: x.width\n}"
                                     << QStringList{"t.qml:5: Item redeclares opacity", "t.qml:6: Item redeclares width"};
    QTest::newRow("a control through the style's file")
        << head + "Button { readonly property bool flat: true }" << QStringList{"t.qml:4: Button redeclares flat"};
    QTest::newRow("a qualified template") << head + "T.AbstractButton { property string text }"
                                          << QStringList{"t.qml:4: T.AbstractButton redeclares text"};
    QTest::newRow("an inline component's root")
        << head + "Item {\n  component Chip: T.AbstractButton {\n    property bool checked\n    property string tabId\n  }\n"
                  "  Chip { property string tabId }\n}"
        << QStringList{"t.qml:6: T.AbstractButton redeclares checked", "t.qml:9: Chip redeclares tabId"};
    QTest::newRow("the language's own objects") << head + "Item { Timer { property int interval } QtObject { property string objectName } }"
                                                << QStringList{"t.qml:4: Timer redeclares interval",
                                                               "t.qml:4: QtObject redeclares objectName"};
    QTest::newRow("each object against its own type")
        << head + "Rectangle {\n  Item { property color color }\n  property bool active\n}" << QStringList{};
    QTest::newRow("scripts, groups and enums are no objects")
        << head + "Item {\n  enum Size { Regular, Icon }\n  font { pixelSize: 3 }\n"
                  "  function f() { if (x) { return { a: 1 } } }\n  Behavior on opacity { NumberAnimation { property real to } }\n"
                  "  property string note: \"Item { property real x }\"\n}"
        << QStringList{"t.qml:8: NumberAnimation redeclares to"};
    QTest::newRow("an unknown type") << head + "Nowhere { property int x }" << QStringList{"t.qml:4: Nowhere not found"};
  }
  void rule() {
    QFETCH(QString, source);
    QFETCH(QStringList, expected);
    const QMap<QString, QString> ours{
        {QStringLiteral("RowCard.qml"), QStringLiteral("import QtQuick\nRectangle { property bool active: false }")},
        {QStringLiteral("MenuRow.qml"),
         QStringLiteral("import QtQuick\nimport QtQuick.Controls\nAbstractButton { property bool isHeader; property string label }")},
        {QStringLiteral("t.qml"), source},
    };
    TypeUniverse universe(qtQmlRoot(), ours, {});
    QCOMPARE(violations(universe, {QStringLiteral("t.qml")}), expected);
  }

  // The desktop's module and the QML of its tests.
  void everyQmlFileKeepsTheRule() {
    const auto ours = quorvane::desktop::test::desktopQmlSources();
    QVERIFY(ours.contains(QStringLiteral("provider_pages/qml/CliRowCard.qml")));
    const QStringList typeData = ourTypeData();
    QVERIFY2(!typeData.isEmpty(), "the module's type data was not found");
    TypeUniverse universe(qtQmlRoot(), ours, typeData);
    QStringList paths = ours.keys();
    const QString tests = QString::fromStdString(quorvane::test::source_dir()) + QStringLiteral("/tests/desktop");
    QDirIterator it(tests, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
    const QStringList problems = violations(universe, paths);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
  }
};

QUORVANE_DESKTOP_TEST(QmlOwnPropertyTest, Gui)
#include "qml_own_property_test.moc"
