/*
 * Carries the serial line format between a settings store and its fields, with one key lookup
 * serving both directions. Writing changes only the store's entries in memory; the file changes
 * when the caller saves.
 */
#include "settings/LineSettings.h"

const char* LineFieldKey(LineField field) {
    switch (field) {
        case LineField::DataBits:
            return kKeyComBits;
        case LineField::Parity:
            return kKeyComParity;
        case LineField::StopBits:
            return kKeyComStop;
        case LineField::Flow:
            return kKeyComFlow;
    }
    // For a value outside the four cases: Get finds no entry under an empty key, and Set refuses
    // it.
    return "";
}

SerialLineFormat ReadLineFormat(CSettingsFile& store, const LineSettingsWarning& warn) {
    SerialLineFormat format;
    for (LineField field : kLineFields) {
        const CTypedValue value = store.Get(LineFieldKey(field), ValueKind::Text);
        if (value.GetKind() != ValueKind::Text) {
            continue;  // missing, or an unbound store
        }
        const CByteString text = value.ToText();
        int32_t code = 0;
        if (ParseLineValue(field, std::string_view(text.Text(), text.Length()), code)) {
            SetLineFieldCode(format, field, code);
        } else if (warn) {
            // The failed parse skipped SetLineFieldCode, so the format still holds the default
            // named here.
            warn(std::string(LineFieldKey(field)) + "=" + text.Text() + " is none of " +
                 LineValueWords(field).Text() + "; taking " +
                 LineValueWord(field, LineFieldCode(format, field)));
        }
    }
    return format;
}

void WriteChangedLineFormat(CSettingsFile& store, const SerialLineFormat& shown,
                            const SerialLineFormat& chosen) {
    for (LineField field : kLineFields) {
        const int32_t code = LineFieldCode(chosen, field);
        // Compared with the format shown, not the stored text: an unknown word stays in the store
        // if the operator keeps the default it gave.
        if (code != LineFieldCode(shown, field)) {
            store.Set(LineFieldKey(field), CTypedValue(LineValueWord(field, code)));
        }
    }
}
