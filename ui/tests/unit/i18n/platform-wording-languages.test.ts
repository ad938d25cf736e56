// The Linux and Windows rows of each language against that language's own texts: the rows must
// match the words the dictionary really uses, longer phrases before the bare words.
import { describe, expect, it } from "vitest";
import { DICTIONARY_LOADERS } from "@/i18n/dictionary-store";
import type { Locale } from "@/i18n/locales";
import { applyPlatformWording } from "@/i18n/platform-wording";
import type { Platform } from "@/lib/platform";

type Row = readonly [platform: Platform, key: string, expected: string];

const ROWS: Partial<Record<Locale, readonly Row[]>> = {
  de: [
    ["linux", "cutout.toast.reveal", "In Dateien zeigen"],
    ["linux", "compress.menu.revealOriginal", "Original in Dateien zeigen"],
    ["linux", "home.tagline", "Wählen Sie ein Werkzeug, um mit der Bearbeitung zu beginnen. Alles läuft lokal auf diesem Computer."],
    ["linux", "about.privacy", "Jede Bearbeitung erfolgt auf diesem Computer. Nichts wird hochgeladen."],
    ["linux", "settings.theme.hint", "Dem Erscheinungsbild des Systems folgen oder fest den dunklen oder hellen Modus verwenden."],
    ["linux", "about.tagline", "Lokales Bildstudio für Linux."],
    ["linux", "rename.issue.hidden", "Beginnt mit „.“ (unter Linux ausgeblendet)"],
    ["linux", "exif.panel.heic", "HEIC-Dateien"],
    ["linux", "exif.panel.heicHint", "HEIC-Dateien können hier nicht geschrieben werden. Bereinigte Ausgabe in hochwertiges JPEG konvertieren (ICC bleibt erhalten) oder überspringen."],
    ["linux", "rename.undo.tip", "Letzte Umbenennung widerrufen (Ctrl+Z)"],
    ["windows", "cutout.toast.reveal", "Im Explorer zeigen"],
    ["windows", "models.prompt.body", "Diese Funktion benötigt ein lokales KI-Modell. Einmal geladen, läuft sie vollständig offline auf diesem PC."],
    ["windows", "settings.theme.hint", "Dem Windows-Erscheinungsbild folgen oder fest den dunklen oder hellen Modus verwenden."],
    ["windows", "about.tagline", "Lokales Bildstudio für Windows."],
    ["macos", "cutout.toast.reveal", "Im Finder zeigen"],
    ["macos", "home.tagline", "Wählen Sie ein Werkzeug, um mit der Bearbeitung zu beginnen. Alles läuft lokal auf Ihrem Mac."],
  ],
  fr: [
    ["linux", "cutout.toast.reveal", "Afficher dans Fichiers"],
    ["linux", "compress.menu.revealOriginal", "Afficher l’original dans Fichiers"],
    ["linux", "home.tagline", "Choisissez un outil pour commencer. Tout s’exécute localement sur cet ordinateur."],
    ["linux", "about.privacy", "Chaque retouche est traitée sur cet ordinateur. Rien n’est envoyé en ligne."],
    ["linux", "settings.theme.hint", "Suivre l’apparence du système, ou imposer le mode sombre ou clair."],
    ["linux", "about.tagline", "Studio d’images local pour Linux."],
    ["linux", "rename.issue.hidden", "Commence par «\u00a0.\u00a0» (masqué sous Linux)"],
    ["linux", "exif.panel.heic", "Fichiers HEIC"],
    ["linux", "exif.panel.heicHint", "Les fichiers HEIC ne peuvent pas être écrits ici. Convertissez la sortie nettoyée en JPEG haute qualité (ICC conservé) ou ignorez ces fichiers."],
    ["linux", "rename.undo.tip", "Annuler le dernier lot de renommage (Ctrl+Z)"],
    ["windows", "cutout.toast.reveal", "Afficher dans l’Explorateur"],
    ["windows", "models.prompt.body", "Cette fonction nécessite un modèle IA local. Téléchargez-le une fois et elle fonctionnera entièrement hors ligne sur ce PC."],
    ["windows", "settings.theme.hint", "Suivre l’apparence de Windows, ou imposer le mode sombre ou clair."],
    ["windows", "about.tagline", "Studio d’images local pour Windows."],
    ["macos", "cutout.toast.reveal", "Afficher dans le Finder"],
    ["macos", "faceMosaic.empty.hint", "Les visages sont détectés sur ce Mac dès l’ajout des images. Vérifiez chaque image, ajustez les cadres, puis exportez."],
  ],
};

describe.each(Object.entries(ROWS) as [Exclude<Locale, "en">, readonly Row[]][])("the %s platform wording", (locale, rows) => {
  it.each(rows)("on %s, %s reads %j", async (platform, key, expected) => {
    const dictionary = await DICTIONARY_LOADERS[locale]();
    expect(applyPlatformWording(dictionary[key]!, locale, platform)).toBe(expected);
  });
});
