#pragma once
// The endpoints that sign and seal form values together with local files, open the result
// into the cache folder and hand a cached file over.

namespace quilmark::certstore {

class CWebOperateQuilmark;

// Packing: "PlainText" is a form request text; the packed octets replace it and the plain
// operation runs ("/QMAttachedSign" grade 2, "/QMEncryptedEnvelop", "/QMEncryptedSignEnvelop").
void OperateFormFileSign(CWebOperateQuilmark& op);
void OperateFormFileEncryptedEnvelop(CWebOperateQuilmark& op);
void OperateFormFileEncryptedSignEnvelop(CWebOperateQuilmark& op);
// Opening: the plain operation ("/QMAttachedVerify" grade 2, "/QMDecryptEnvelop",
// "/QMDecryptSignEnvelop") runs, then its content is unpacked into the cache folder and the
// reply lists the values and file names.
void OperateFormFileVerify(CWebOperateQuilmark& op);
void OperateFormFileDecryptedEnvelop(CWebOperateQuilmark& op);
void OperateFormFileDecryptedSignEnvelop(CWebOperateQuilmark& op);
// "/QMFormFileGetFile": "FileName", "FilePathName" -> moves the cached file below the download
// folder; -20093 when it is not moved.
void OperateFormFileGetFile(CWebOperateQuilmark& op);

}  // namespace quilmark::certstore