#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <string>

#include "core/text.h"

namespace {
const QString kName = QStringLiteral("thloggerTranslator");
}  // namespace

void InstallTranslations(QCoreApplication& app) {
  // Those of an earlier call go: a translator removes itself as it is deleted.
  for (QTranslator* earlier : app.findChildren<QTranslator*>(kName, Qt::FindDirectChildrenOnly))
    delete earlier;
  const QString language = QString::fromStdString(CatalogueLanguage());
  if (language.isEmpty()) return;
  // Parented to the application: they live as long as it does.
  auto* own = new QTranslator(&app);
  own->setObjectName(kName);
  if (own->load(QStringLiteral(":/translations/thlogger-config_%1.qm").arg(language)))
    QCoreApplication::installTranslator(own);
  auto* qt = new QTranslator(&app);
  qt->setObjectName(kName);
  if (qt->load(QStringLiteral("qtbase_%1").arg(language),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qt);
}
