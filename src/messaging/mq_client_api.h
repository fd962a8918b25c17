// The plain-function interface of the message-queue client library, as this
// program calls it. The library is loaded at run time and never linked, so
// only the shapes of its 28 functions live here, in the order they are bound.
#pragma once

#include <cstdint>

// The library's functions use the default C calling convention; the 32-bit
// Windows build names it so the pointers cannot drift to another one.
#if defined(_WIN32) && !defined(_WIN64)
#define VELK_MQ_CALL __cdecl
#else
#define VELK_MQ_CALL
#endif

// Opaque handles owned by the library.
struct CProducer;
struct CMessage;
struct CPushConsumer;
struct CMessageExt;

// The send result the library fills in; the caller zeroes it. After a
// successful send the message id is NUL-terminated text from byte 4.
struct MqSendResult {
    unsigned char bytes[272];
};
constexpr int kMqSendResultIdOffset = 4;

// 0 consumed, 1 deliver again later. Runs on the library's consumer threads;
// the message is valid only during the call.
using MqMessageCallback = int(VELK_MQ_CALL*)(CPushConsumer* consumer, CMessageExt* message);

using CreateProducerFn = CProducer*(VELK_MQ_CALL*)(const char* groupName);
using DestroyProducerFn = int(VELK_MQ_CALL*)(CProducer* producer);
using StartProducerFn = int(VELK_MQ_CALL*)(CProducer* producer);
using ShutdownProducerFn = int(VELK_MQ_CALL*)(CProducer* producer);
using SetProducerNameServerAddressFn = int(VELK_MQ_CALL*)(CProducer* producer, const char* hostAndPort);
using SetProducerSessionCredentialsFn = int(VELK_MQ_CALL*)(CProducer* producer, const char* accessKey,
                                                            const char* secretKey, const char* channel);
using SetProducerLogPathFn = int(VELK_MQ_CALL*)(CProducer* producer, const char* directory);
using CreateMessageFn = CMessage*(VELK_MQ_CALL*)(const char* topic);
using DestroyMessageFn = int(VELK_MQ_CALL*)(CMessage* message);
using SetMessageTagsFn = int(VELK_MQ_CALL*)(CMessage* message, const char* tags);
using SetMessageKeysFn = int(VELK_MQ_CALL*)(CMessage* message, const char* keys);
using SetMessageBodyFn = int(VELK_MQ_CALL*)(CMessage* message, const char* body);
using SendMessageSyncFn = int(VELK_MQ_CALL*)(CProducer* producer, CMessage* message, MqSendResult* result);
using CreatePushConsumerFn = CPushConsumer*(VELK_MQ_CALL*)(const char* groupName);
using DestroyPushConsumerFn = int(VELK_MQ_CALL*)(CPushConsumer* consumer);
using StartPushConsumerFn = int(VELK_MQ_CALL*)(CPushConsumer* consumer);
using ShutdownPushConsumerFn = int(VELK_MQ_CALL*)(CPushConsumer* consumer);
using SetPushConsumerNameServerAddressFn = int(VELK_MQ_CALL*)(CPushConsumer* consumer, const char* hostAndPort);
using SetPushConsumerSessionCredentialsFn = int(VELK_MQ_CALL*)(CPushConsumer* consumer, const char* accessKey,
                                                                const char* secretKey, const char* channel);
using SetPushConsumerLogPathFn = int(VELK_MQ_CALL*)(CPushConsumer* consumer, const char* directory);
using SetPushConsumerThreadCountFn = int(VELK_MQ_CALL*)(CPushConsumer* consumer, int threadCount);
using SubscribeFn = int(VELK_MQ_CALL*)(CPushConsumer* consumer, const char* topic, const char* expression);
using RegisterMessageCallbackFn = int(VELK_MQ_CALL*)(CPushConsumer* consumer, MqMessageCallback callback);
using GetMessageTopicFn = const char*(VELK_MQ_CALL*)(CMessageExt* message);
using GetMessageTagsFn = const char*(VELK_MQ_CALL*)(CMessageExt* message);
using GetMessageKeysFn = const char*(VELK_MQ_CALL*)(CMessageExt* message);
using GetMessageBodyFn = const char*(VELK_MQ_CALL*)(CMessageExt* message);
using GetMessageStoreTimestampFn = std::int64_t(VELK_MQ_CALL*)(CMessageExt* message);

// The bound functions, each named after its export, in binding order.
// Every member is null until bound.
struct MqClientFunctions {
    CreateProducerFn CreateProducer = nullptr;
    DestroyProducerFn DestroyProducer = nullptr;
    StartProducerFn StartProducer = nullptr;
    ShutdownProducerFn ShutdownProducer = nullptr;
    SetProducerNameServerAddressFn SetProducerNameServerAddress = nullptr;
    SetProducerSessionCredentialsFn SetProducerSessionCredentials = nullptr;
    SetProducerLogPathFn SetProducerLogPath = nullptr;
    CreateMessageFn CreateMessage = nullptr;
    DestroyMessageFn DestroyMessage = nullptr;
    SetMessageTagsFn SetMessageTags = nullptr;
    SetMessageKeysFn SetMessageKeys = nullptr;
    SetMessageBodyFn SetMessageBody = nullptr;
    SendMessageSyncFn SendMessageSync = nullptr;
    CreatePushConsumerFn CreatePushConsumer = nullptr;
    DestroyPushConsumerFn DestroyPushConsumer = nullptr;
    StartPushConsumerFn StartPushConsumer = nullptr;
    ShutdownPushConsumerFn ShutdownPushConsumer = nullptr;
    SetPushConsumerNameServerAddressFn SetPushConsumerNameServerAddress = nullptr;
    SetPushConsumerSessionCredentialsFn SetPushConsumerSessionCredentials = nullptr;
    SetPushConsumerLogPathFn SetPushConsumerLogPath = nullptr;
    SetPushConsumerThreadCountFn SetPushConsumerThreadCount = nullptr;
    SubscribeFn Subscribe = nullptr;
    RegisterMessageCallbackFn RegisterMessageCallback = nullptr;
    GetMessageTopicFn GetMessageTopic = nullptr;
    GetMessageTagsFn GetMessageTags = nullptr;
    GetMessageKeysFn GetMessageKeys = nullptr;
    GetMessageBodyFn GetMessageBody = nullptr;
    GetMessageStoreTimestampFn GetMessageStoreTimestamp = nullptr;
};
