// The control ids of the window's pages and buttons. Labels and group boxes
// carry id 0.
#pragma once

constexpr int kIdTabControl = 900;
constexpr int kIdFirstPage = 901;  // panels 901 to 905, pages 0 to 4
constexpr int kPageCount = 5;
constexpr int kPreviewPageIndex = 3;  // "表格预览"

// Ids also have to fit in 16 bits, since WM_COMMAND carries the control's id in the low word of
// its wParam.
constexpr int kIdFrontInst = 1001;
constexpr int kIdFrontIp = 1002;
constexpr int kIdTerminalStatus = 1003;
constexpr int kIdMonitorStatus = 1004;
constexpr int kIdIcdFlag = 1005;
constexpr int kIdWebDevice = 1006;
constexpr int kIdWebIcd = 1007;
constexpr int kIdWebFileDownload = 1008;
constexpr int kIdXmlDir = 1009;
constexpr int kIdProducerAccessKey = 1010;
constexpr int kIdProducerSecretKey = 1011;
constexpr int kIdConsumerAccessKey = 1012;
constexpr int kIdConsumerSecretKey = 1013;
constexpr int kIdProducer = 1014;
constexpr int kIdIpport = 1015;
constexpr int kIdTopicLog = 1016;
constexpr int kIdTagLog = 1017;
constexpr int kIdKeyLog = 1018;
constexpr int kIdConsumer = 1019;
constexpr int kIdConsumerIpport = 1020;
constexpr int kIdDataStatTopic = 1021;
constexpr int kIdDataRealtimeTopic = 1022;
constexpr int kIdDataStatTag = 1023;
constexpr int kIdDataStatKey = 1024;
constexpr int kIdDataRealtimeTag = 1025;
constexpr int kIdDataRealtimeKey = 1026;
constexpr int kIdTraceTopic = 1027;
constexpr int kIdTraceTag = 1028;
constexpr int kIdTraceKey = 1029;

constexpr int kIdXmlPathField = 1030;
constexpr int kIdJsonDataField = 1031;
constexpr int kIdOriginField = 1032;
constexpr int kIdOutputField = 1033;
constexpr int kIdFrontTypeCombo = 1034;
constexpr int kIdLedgerTree = 1035;
constexpr int kIdDetailsEdit = 1036;
constexpr int kIdLogEdit = 1037;

constexpr int kIdJsonTree = 1038;
constexpr int kIdJsonDetailEdit = 1039;
constexpr int kIdJsonMonitorCombo = 1040;

// Neither 1041 nor 1048 is assigned in this list, so the numbers cannot be walked as one unbroken
// range.
constexpr int kIdWorkbookCombo = 1042;
constexpr int kIdSheetCombo = 1043;
constexpr int kIdFilterCombo = 1044;
constexpr int kIdPhaseCombo = 1045;
constexpr int kIdZoomCombo = 1046;
constexpr int kIdPreviewSearch = 1047;
constexpr int kIdPreviewList = 1049;
// Some buttons are numbered here among the fields of their page, so an id below 2001 does not rule
// out a button.
constexpr int kIdImportIcdButton = 1050;
constexpr int kIdReverseXmlButton = 1051;

constexpr int kIdXmlSearch = 1052;
constexpr int kIdXmlSearchButton = 1053;
constexpr int kIdXmlEdit = 1054;
constexpr int kIdExportXmlButton = 1055;
constexpr int kIdCellEditor = 1056;

// The 2000 block holds further buttons, well clear of the field ids, which leaves room for both
// groups to grow.
constexpr int kIdGetLedgerButton = 2001;
constexpr int kIdInitMqButton = 2002;
constexpr int kIdTraceButton = 2003;
constexpr int kIdParseButton = 2004;
constexpr int kIdChooseXmlButton = 2005;
constexpr int kIdAddJsonButton = 2006;
constexpr int kIdAddOriginButton = 2007;
