-- The image store shared by all users, schema version 0.3: display images
-- of identities and site icons, each with the time it was stored. The build
-- turns this text into the template korvi_images.db.
--
-- One row per key: a later picture for the same identity or URL replaces the
-- earlier one, so a lookup always reads the newest.
BEGIN TRANSACTION;

CREATE TABLE dbversion (version TEXT);
INSERT INTO dbversion (version) VALUES ('0.3');

CREATE TABLE display_images (identifier TEXT UNIQUE ON CONFLICT REPLACE, image_data BLOB, date REAL);
CREATE TABLE fav_icons (url TEXT UNIQUE ON CONFLICT REPLACE, image_data BLOB, date REAL);

COMMIT;
