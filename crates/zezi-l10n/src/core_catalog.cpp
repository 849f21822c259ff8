/*
 * Holds the framework's built-in texts as FTL sources compiled into the program, one string per
 * language, and hands them out as a table of tag and source pairs. Nothing is parsed here:
 * core_catalogs returns a view of the table, and a loader such as load_catalogs turns each row
 * into a bundle. The texts are kept in step by hand, and an id that one language lacks falls
 * through to core English, so a gap shows as an English label among translated ones.
 */
#include "zezi_l10n/catalogs.hpp"

// The framework's own texts: dialog buttons, standard menus, window commands, the
// settings pieces and the colour picker. Every locale defines the same ids in the
// same order; an application overrides a text by defining the id in its own catalogue.

namespace zezi_l10n {
namespace {

// English is the last step of the lookup chain, so an id that is missing here as well has no text
// left to fall back on. Add a new id here and in each other language at the same place. The raw
// string ends only at its ftl delimiter, so quotes and line breaks stand as typed. Messages must
// start in the first column, because Fluent reads an indented line as a continuation of the
// message above, and a literal brace would open a placeable.
constexpr std::string_view core_en = R"ftl(### Zezi framework texts: English ("en").
### Dialog buttons, standard menus, window commands, settings pieces and colour picker.
### Keep the ids and their order the same in every locale.

## Dialog buttons

zezi-ok = OK
zezi-cancel = Cancel
zezi-yes = Yes
zezi-no = No
zezi-done = Done
zezi-save = Save
zezi-open = Open
zezi-close = Close
zezi-delete = Delete

## Standard menu commands

zezi-cut = Cut
zezi-copy = Copy
zezi-paste = Paste
zezi-select-all = Select All
zezi-undo = Undo
zezi-redo = Redo
zezi-about = About
zezi-quit = Quit
zezi-preferences = Preferences
zezi-minimize = Minimize
zezi-fullscreen = Enter Full Screen

## Menu titles and commands naming the application

zezi-edit = Edit
zezi-about-app = About {$app}
zezi-quit-app = Quit {$app}

## Window management

zezi-window = Window
zezi-new-window = New Window
zezi-zoom = Zoom
zezi-bring-all-front = Bring All to Front

## Settings pieces and standard menus

zezi-settings-language = Language
zezi-settings-theme = Appearance
zezi-theme-light = Light
zezi-theme-dark = Dark
zezi-theme-system = System
zezi-toggle-sidebar = Toggle Sidebar
zezi-file = File
zezi-view = View
zezi-help = Help
zezi-services = Services
zezi-hide = Hide
zezi-hide-others = Hide Others
zezi-show-all = Show All

## Colour picker (names read by a screen reader)

zezi-color = Colors
zezi-color-hue = Hue
zezi-color-shade = Saturation and brightness
zezi-color-opacity = Opacity
)ftl";

// Cancel and undo are both Annuler here, yet they stay two ids because other languages tell them
// apart, as German does with Abbrechen and Rückgängig. Equal texts in one language are therefore
// no reason to merge ids. The sidebar label names both directions, show or hide, because the
// message takes no argument that tells which state the sidebar is in.
constexpr std::string_view core_fr = R"ftl(### Zezi framework texts: French ("fr").
### Dialog buttons, standard menus, window commands, settings pieces and colour picker.
### Keep the ids and their order the same in every locale.

## Dialog buttons

zezi-ok = OK
zezi-cancel = Annuler
zezi-yes = Oui
zezi-no = Non
zezi-done = Terminé
zezi-save = Enregistrer
zezi-open = Ouvrir
zezi-close = Fermer
zezi-delete = Supprimer

## Standard menu commands

zezi-cut = Couper
zezi-copy = Copier
zezi-paste = Coller
zezi-select-all = Tout sélectionner
zezi-undo = Annuler
zezi-redo = Rétablir
zezi-about = À propos
zezi-quit = Quitter
zezi-preferences = Préférences
zezi-minimize = Réduire
zezi-fullscreen = Passer en plein écran

## Menu titles and commands naming the application

zezi-edit = Édition
zezi-about-app = À propos de {$app}
zezi-quit-app = Quitter {$app}

## Window management

zezi-window = Fenêtre
zezi-new-window = Nouvelle fenêtre
zezi-zoom = Zoom
zezi-bring-all-front = Tout ramener au premier plan

## Settings pieces and standard menus

zezi-settings-language = Langue
zezi-settings-theme = Apparence
zezi-theme-light = Clair
zezi-theme-dark = Sombre
zezi-theme-system = Système
zezi-toggle-sidebar = Afficher ou masquer la barre latérale
zezi-file = Fichier
zezi-view = Affichage
zezi-help = Aide
zezi-services = Services
zezi-hide = Masquer
zezi-hide-others = Masquer les autres
zezi-show-all = Tout afficher

## Colour picker (names read by a screen reader)

zezi-color = Couleurs
zezi-color-hue = Teinte
zezi-color-shade = Saturation et luminosité
zezi-color-opacity = Opacité
)ftl";

// The commands that name the application are whole messages, not a verb joined to a name in code:
// quit alone is Salir, but with a name it becomes Salir de {$app}. Building the second from the
// first would lose the preposition. The variable must be spelled app in each language, since the
// caller passes one argument name for all of them.
constexpr std::string_view core_es = R"ftl(### Zezi framework texts: Spanish ("es").
### Dialog buttons, standard menus, window commands, settings pieces and colour picker.
### Keep the ids and their order the same in every locale.

## Dialog buttons

zezi-ok = Aceptar
zezi-cancel = Cancelar
zezi-yes = Sí
zezi-no = No
zezi-done = Listo
zezi-save = Guardar
zezi-open = Abrir
zezi-close = Cerrar
zezi-delete = Eliminar

## Standard menu commands

zezi-cut = Cortar
zezi-copy = Copiar
zezi-paste = Pegar
zezi-select-all = Seleccionar todo
zezi-undo = Deshacer
zezi-redo = Rehacer
zezi-about = Acerca de
zezi-quit = Salir
zezi-preferences = Preferencias
zezi-minimize = Minimizar
zezi-fullscreen = Entrar en pantalla completa

## Menu titles and commands naming the application

zezi-edit = Edición
zezi-about-app = Acerca de {$app}
zezi-quit-app = Salir de {$app}

## Window management

zezi-window = Ventana
zezi-new-window = Nueva ventana
zezi-zoom = Zoom
zezi-bring-all-front = Traer todo al frente

## Settings pieces and standard menus

zezi-settings-language = Idioma
zezi-settings-theme = Apariencia
zezi-theme-light = Claro
zezi-theme-dark = Oscuro
zezi-theme-system = Sistema
zezi-toggle-sidebar = Mostrar u ocultar la barra lateral
zezi-file = Archivo
zezi-view = Ver
zezi-help = Ayuda
zezi-services = Servicios
zezi-hide = Ocultar
zezi-hide-others = Ocultar otros
zezi-show-all = Mostrar todo

## Colour picker (names read by a screen reader)

zezi-color = Colores
zezi-color-hue = Tono
zezi-color-shade = Saturación y brillo
zezi-color-opacity = Opacidad
)ftl";

// German puts the name first in the quit command, {$app} beenden, and writes the verb in lower
// case there, while the command without a name is Beenden. Word order and capitals thus belong to
// the translation, and callers should pass only the bare application name.
constexpr std::string_view core_de = R"ftl(### Zezi framework texts: German ("de").
### Dialog buttons, standard menus, window commands, settings pieces and colour picker.
### Keep the ids and their order the same in every locale.

## Dialog buttons

zezi-ok = OK
zezi-cancel = Abbrechen
zezi-yes = Ja
zezi-no = Nein
zezi-done = Fertig
zezi-save = Speichern
zezi-open = Öffnen
zezi-close = Schließen
zezi-delete = Löschen

## Standard menu commands

zezi-cut = Ausschneiden
zezi-copy = Kopieren
zezi-paste = Einfügen
zezi-select-all = Alles auswählen
zezi-undo = Rückgängig
zezi-redo = Wiederholen
zezi-about = Über
zezi-quit = Beenden
zezi-preferences = Einstellungen
zezi-minimize = Minimieren
zezi-fullscreen = Vollbildmodus aktivieren

## Menu titles and commands naming the application

zezi-edit = Bearbeiten
zezi-about-app = Über {$app}
zezi-quit-app = {$app} beenden

## Window management

zezi-window = Fenster
zezi-new-window = Neues Fenster
zezi-zoom = Zoomen
zezi-bring-all-front = Alle nach vorne bringen

## Settings pieces and standard menus

zezi-settings-language = Sprache
zezi-settings-theme = Erscheinungsbild
zezi-theme-light = Hell
zezi-theme-dark = Dunkel
zezi-theme-system = System
zezi-toggle-sidebar = Seitenleiste ein- oder ausblenden
zezi-file = Datei
zezi-view = Ansicht
zezi-help = Hilfe
zezi-services = Dienste
zezi-hide = Ausblenden
zezi-hide-others = Andere ausblenden
zezi-show-all = Alle einblenden

## Colour picker (names read by a screen reader)

zezi-color = Farben
zezi-color-hue = Farbton
zezi-color-shade = Sättigung und Helligkeit
zezi-color-opacity = Deckkraft
)ftl";

// The name comes first in both application commands and the particle follows it with no space, as
// in {$app}について. A space typed beside the placeable would appear in the menu, so leave the joins
// as they are. The file must be read as UTF-8 by the compiler for these characters to reach the
// parser intact.
constexpr std::string_view core_ja = R"ftl(### Zezi framework texts: Japanese ("ja").
### Dialog buttons, standard menus, window commands, settings pieces and colour picker.
### Keep the ids and their order the same in every locale.

## Dialog buttons

zezi-ok = OK
zezi-cancel = キャンセル
zezi-yes = はい
zezi-no = いいえ
zezi-done = 完了
zezi-save = 保存
zezi-open = 開く
zezi-close = 閉じる
zezi-delete = 削除

## Standard menu commands

zezi-cut = カット
zezi-copy = コピー
zezi-paste = ペースト
zezi-select-all = すべてを選択
zezi-undo = 取り消す
zezi-redo = やり直す
zezi-about = 情報
zezi-quit = 終了
zezi-preferences = 環境設定
zezi-minimize = 最小化
zezi-fullscreen = フルスクリーンにする

## Menu titles and commands naming the application

zezi-edit = 編集
zezi-about-app = {$app}について
zezi-quit-app = {$app}を終了

## Window management

zezi-window = ウインドウ
zezi-new-window = 新規ウインドウ
zezi-zoom = 拡大/縮小
zezi-bring-all-front = すべてを手前に移動

## Settings pieces and standard menus

zezi-settings-language = 言語
zezi-settings-theme = 外観
zezi-theme-light = ライト
zezi-theme-dark = ダーク
zezi-theme-system = システム
zezi-toggle-sidebar = サイドバーの表示/非表示
zezi-file = ファイル
zezi-view = 表示
zezi-help = ヘルプ
zezi-services = サービス
zezi-hide = 隠す
zezi-hide-others = ほかを隠す
zezi-show-all = すべてを表示

## Colour picker (names read by a screen reader)

zezi-color = カラー
zezi-color-hue = 色相
zezi-color-shade = 彩度と明度
zezi-color-opacity = 不透明度
)ftl";

// Registered under the bare tag zh although the text is Simplified Chinese; a separate Traditional
// text would need a row and a tag of its own in the table. As in Japanese, no space stands between
// the words and {$app}. The system theme is worded as following the system, not as the noun alone,
// so it reads as a choice beside light and dark.
constexpr std::string_view core_zh = R"ftl(### Zezi framework texts: Simplified Chinese ("zh").
### Dialog buttons, standard menus, window commands, settings pieces and colour picker.
### Keep the ids and their order the same in every locale.

## Dialog buttons

zezi-ok = 确定
zezi-cancel = 取消
zezi-yes = 是
zezi-no = 否
zezi-done = 完成
zezi-save = 保存
zezi-open = 打开
zezi-close = 关闭
zezi-delete = 删除

## Standard menu commands

zezi-cut = 剪切
zezi-copy = 复制
zezi-paste = 粘贴
zezi-select-all = 全选
zezi-undo = 撤销
zezi-redo = 重做
zezi-about = 关于
zezi-quit = 退出
zezi-preferences = 偏好设置
zezi-minimize = 最小化
zezi-fullscreen = 进入全屏幕

## Menu titles and commands naming the application

zezi-edit = 编辑
zezi-about-app = 关于{$app}
zezi-quit-app = 退出{$app}

## Window management

zezi-window = 窗口
zezi-new-window = 新建窗口
zezi-zoom = 缩放
zezi-bring-all-front = 前置全部窗口

## Settings pieces and standard menus

zezi-settings-language = 语言
zezi-settings-theme = 外观
zezi-theme-light = 浅色
zezi-theme-dark = 深色
zezi-theme-system = 跟随系统
zezi-toggle-sidebar = 显示/隐藏边栏
zezi-file = 文件
zezi-view = 视图
zezi-help = 帮助
zezi-services = 服务
zezi-hide = 隐藏
zezi-hide-others = 隐藏其他
zezi-show-all = 全部显示

## Colour picker (names read by a screen reader)

zezi-color = 颜色
zezi-color-hue = 色相
zezi-color-shade = 饱和度和亮度
zezi-color-opacity = 不透明度
)ftl";

// Arabic runs from right to left, but the characters are stored in reading order, so {$app} comes
// after the word in the source even where an editor draws it on the left. Do not reorder a line to
// suit its look on screen. An application name in Latin letters runs the other way, which is why
// the marks that isolate placeables matter most for this text.
constexpr std::string_view core_ar = R"ftl(### Zezi framework texts: Arabic ("ar").
### Dialog buttons, standard menus, window commands, settings pieces and colour picker.
### Keep the ids and their order the same in every locale.

## Dialog buttons

zezi-ok = حسنًا
zezi-cancel = إلغاء
zezi-yes = نعم
zezi-no = لا
zezi-done = تم
zezi-save = حفظ
zezi-open = فتح
zezi-close = إغلاق
zezi-delete = حذف

## Standard menu commands

zezi-cut = قص
zezi-copy = نسخ
zezi-paste = لصق
zezi-select-all = تحديد الكل
zezi-undo = تراجع
zezi-redo = إعادة
zezi-about = حول
zezi-quit = إنهاء
zezi-preferences = التفضيلات
zezi-minimize = تصغير
zezi-fullscreen = الدخول إلى وضع ملء الشاشة

## Menu titles and commands naming the application

zezi-edit = تحرير
zezi-about-app = حول {$app}
zezi-quit-app = إنهاء {$app}

## Window management

zezi-window = نافذة
zezi-new-window = نافذة جديدة
zezi-zoom = تكبير/تصغير
zezi-bring-all-front = إحضار الكل إلى المقدمة

## Settings pieces and standard menus

zezi-settings-language = اللغة
zezi-settings-theme = المظهر
zezi-theme-light = فاتح
zezi-theme-dark = داكن
zezi-theme-system = النظام
zezi-toggle-sidebar = إظهار أو إخفاء الشريط الجانبي
zezi-file = ملف
zezi-view = عرض
zezi-help = مساعدة
zezi-services = الخدمات
zezi-hide = إخفاء
zezi-hide-others = إخفاء الآخرين
zezi-show-all = إظهار الكل

## Colour picker (names read by a screen reader)

zezi-color = الألوان
zezi-color-hue = درجة اللون
zezi-color-shade = التشبع والسطوع
zezi-color-opacity = العتامة
)ftl";

// Each tag appears once; a second row with the same tag would replace the first when load_catalogs
// builds its map. The rows hold only views of string literals, which live as long as the program,
// so the table owns nothing and is built at compile time. A new language needs its text above and
// a row here.
constexpr CatalogEntry core_table[] = {
    {"en", core_en}, {"fr", core_fr}, {"es", core_es}, {"de", core_de},
    {"ja", core_ja}, {"zh", core_zh}, {"ar", core_ar},
};

}  // namespace

// The span refers to static storage, so a caller may keep it, and the source views inside it, for
// the life of the program without copying.
std::span<const CatalogEntry> core_catalogs()
{
    // The span takes its length from the array type, so a new row is included without changing a
    // count.
    return core_table;
}

}  // namespace zezi_l10n
